#include "ui/panels/LibraryFileChooser.h"

namespace
{
LibraryFileChooser::Answerer& installedAnswerer()
{
    static LibraryFileChooser::Answerer answerer;
    return answerer;
}

/** The framework's chooser; its own dialog rather than a desktop helper program, so that the
    choice looks and behaves the same on every Linux desktop. */
class DialogChooser : public LibraryFileChooser
{
public:
    DialogChooser (const Request& request, ResultHandler onResult)
        : chooser (request.title, request.start, request.patterns, false)
    {
        // The chooser calls back after its dialog closed; a deleted chooser never calls.
        chooser.launchAsync (request.flags, [handler = std::move (onResult)] (const juce::FileChooser& c) {
            juce::Array<juce::File> chosen;
            for (const auto& f : c.getResults())
                if (f != juce::File())
                    chosen.add (f);
            handler (chosen);
        });
    }

private:
    juce::FileChooser chooser;
};

/** A request that the answerer serves; the shared flag tells a late answer that its chooser
    has gone. */
class AnsweredChooser : public LibraryFileChooser
{
public:
    AnsweredChooser (const Request& request, ResultHandler onResult, const Answerer& answerer)
    {
        answerer (request, [alive = std::weak_ptr<bool> (token), handler = std::move (onResult)] (const juce::Array<juce::File>& files) {
            if (! alive.expired())
                handler (files);
        });
    }

private:
    std::shared_ptr<bool> token = std::make_shared<bool> (true);
};
} // namespace

std::unique_ptr<LibraryFileChooser> LibraryFileChooser::launch (const Request& request, ResultHandler onResult)
{
    if (const auto& answerer = installedAnswerer())
        return std::make_unique<AnsweredChooser> (request, std::move (onResult), answerer);
    return std::make_unique<DialogChooser> (request, std::move (onResult));
}

void LibraryFileChooser::setAnswerer (Answerer answerer)
{
    installedAnswerer() = std::move (answerer);
}
