#include "ui/panels/LibraryFileChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

/** The plug-in's window a question shows in: near's nearest editor, else its top-level one. */
juce::Component& questionWindowFor (juce::Component& near)
{
    if (dynamic_cast<juce::AudioProcessorEditor*> (&near) != nullptr)
        return near;
    if (auto* editor = near.findParentComponentOfClass<juce::AudioProcessorEditor>())
        return *editor;
    return *near.getTopLevelComponent();
}

/** The chooser dialog's overwrite question, as a child of the plug-in's window: a desktop
    window of its own could open behind the host's window. */
class OverwriteQuestion : public LibraryFileChooser
{
public:
    OverwriteQuestion (juce::Component& near, const juce::File& file, ResultHandler onResult)
    {
        auto& window = questionWindowFor (near);
        // The same words, icon, buttons and keys as the framework's chooser asks with.
        const auto message = TRANS ("There's already a file called: FLNM").replace ("FLNM", file.getFullPathName()) + "\n\n"
                             + TRANS ("Are you sure you want to overwrite it?");
        alert.reset (window.getLookAndFeel().createAlertWindow (TRANS ("File already exists"), message, TRANS ("Overwrite"), TRANS ("Cancel"), {},
                                                                juce::MessageBoxIconType::WarningIcon, 2, &window));
        window.addChildComponent (*alert); // off the desktop, into the window
        alert->setAlwaysOnTop (true);      // over the window's own front layers
        alert->sendLookAndFeelChange();    // laid out again for the window and its look
        alert->setCentrePosition (window.getLocalBounds().getCentre());
        alert->setVisible (true);
        alert->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive = std::weak_ptr<bool> (token), handler = std::move (onResult), file] (int result) {
            if (alive.expired())
                return;
            alert.reset(); // answered: the window goes now, as the framework's own does
            handler (result != 0 ? juce::Array<juce::File> { file } : juce::Array<juce::File>());
        }), false);
    }

    ~OverwriteQuestion() override
    {
        // The modal manager still calls back for a deleted alert (as a cancel): the token
        // goes first, so that call delivers nothing.
        token.reset();
        alert.reset();
    }

private:
    std::shared_ptr<bool> token = std::make_shared<bool> (true);
    std::unique_ptr<juce::AlertWindow> alert;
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

bool LibraryFileChooser::needsOverwriteQuestion (const juce::File& chosen, const juce::File& written)
{
    return written != chosen && written.exists();
}

std::unique_ptr<LibraryFileChooser> LibraryFileChooser::askToOverwrite (juce::Component& near, const juce::File& file, ResultHandler onResult)
{
    return std::make_unique<OverwriteQuestion> (near, file, std::move (onResult));
}

void LibraryFileChooser::confirmSave (std::unique_ptr<LibraryFileChooser>& slot, juce::Component& near, const juce::Array<juce::File>& answer,
                                      const std::function<juce::File (const juce::File&)>& complete, ResultHandler onResult)
{
    if (answer.isEmpty())
    {
        onResult (answer);
        return;
    }
    const auto chosen = answer.getFirst();
    const auto written = complete (chosen);
    if (! needsOverwriteQuestion (chosen, written))
    {
        onResult ({ written });
        return;
    }
    // The chooser that answered may still be on the stack that called us: it goes in a
    // message of its own (it has delivered its one result, so keeping it changes nothing).
    juce::MessageManager::callAsync ([answered = std::shared_ptr<LibraryFileChooser> (std::move (slot))] {});
    slot = askToOverwrite (near, written, std::move (onResult));
}
