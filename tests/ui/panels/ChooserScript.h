#pragma once

#include "ui/panels/LibraryFileChooser.h"

#include <deque>
#include <vector>

namespace kestrimon::test
{
/** Answers the library's file choosers in place of a person while it lives: each chooser gets
    the next scripted answer (an empty list cancels) from the message queue, as a dialog would;
    a chooser with no answer left stays open. Every request is recorded. */
class ChooserScript
{
public:
    ChooserScript()
    {
        LibraryFileChooser::setAnswerer ([this] (const LibraryFileChooser::Request& request, LibraryFileChooser::ResultHandler answer) {
            requests.push_back (request);
            if (answers.empty())
                return;
            auto files = answers.front();
            answers.pop_front();
            juce::MessageManager::callAsync ([answer, files] { answer (files); });
        });
    }
    ~ChooserScript() { LibraryFileChooser::setAnswerer ({}); }

    void answer (juce::Array<juce::File> files) { answers.push_back (std::move (files)); }
    void cancel() { answers.push_back ({}); }

    std::vector<LibraryFileChooser::Request> requests;
    std::deque<juce::Array<juce::File>> answers;
};
} // namespace kestrimon::test
