#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*  The file choosers of the sound library and the main menu: the framework's own chooser
    dialog, launched asynchronously, behind a seam that tests (and the test bundle's hooks)
    answer instead of a person.

    The object a launch returns is the running chooser: deleting it closes the dialog, and its
    result is then never delivered, so an owner that replaces or drops its chooser (a new
    chooser, a closed editor) hears nothing of the old one. A result arrives at most once, on
    the message thread, as the chosen files (empty when cancelled).

    Message thread only. */
class LibraryFileChooser
{
public:
    /** What a chooser asks. flags: juce::FileBrowserComponent flags (open or save mode, files or
        directories, multiple selection, overwrite warning). */
    struct Request
    {
        juce::String title;
        juce::File start;      // the folder, or a proposed file in it
        juce::String patterns; // "*.a;*.b", empty for all
        int flags = 0;
    };

    using ResultHandler = std::function<void (const juce::Array<juce::File>&)>;

    /** Answers a request in place of the dialog: call answer (once, now or later on the message
        thread) with the chosen files, or leave it uncalled for a chooser that stays open. */
    using Answerer = std::function<void (const Request&, ResultHandler answer)>;

    virtual ~LibraryFileChooser() = default;

    /** Shows the dialog (or hands the request to the installed answerer). */
    static std::unique_ptr<LibraryFileChooser> launch (const Request&, ResultHandler onResult);

    /** Installs (or, with an empty function, removes) the process-wide answerer. */
    static void setAnswerer (Answerer);

protected:
    LibraryFileChooser() = default;
};
