#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*  The file choosers of the sound library, the main menu and the freeze panel: the framework's
    own chooser dialog, launched asynchronously, behind a seam that tests (and the test bundle's
    hooks) answer instead of a person; and the dialog's overwrite question, asked again when a
    save writes a file other than the one the dialog returned.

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

    /** True when a save must ask before it writes `written`: the flow completed the dialog's
        answer `chosen` after the dialog closed (an extension added or replaced), so the
        dialog's own warning, which looked at `chosen` alone, said nothing about `written`, and
        something exists there. */
    static bool needsOverwriteQuestion (const juce::File& chosen, const juce::File& written);

    /** The dialog's overwrite question about `file`, word for word: the framework's alert
        window ("File already exists", warning icon, "Overwrite" on Return, "Cancel" on Escape),
        modal and centred inside the plug-in's window (a child of the nearest
        juce::AudioProcessorEditor of `near`, else of its top-level component), in that
        window's look. The result is { file } for Overwrite and empty for Cancel; as with a
        launch, deleting the returned object closes the question and no result arrives. Not
        answered by the installed answerer: tests press its buttons. */
    static std::unique_ptr<LibraryFileChooser> askToOverwrite (juce::Component& near, const juce::File& file, ResultHandler onResult);

    /** A save chooser's answer on its way to the writer. An empty answer passes on at once, and
        so does complete (answer) when needsOverwriteQuestion says no; otherwise the question
        about it replaces the finished chooser in `slot` (the flow's one running chooser, so
        a new launch or the owner's end dismisses it) and its result passes on. `near` places
        the question (see askToOverwrite). */
    static void confirmSave (std::unique_ptr<LibraryFileChooser>& slot, juce::Component& near, const juce::Array<juce::File>& answer,
                             const std::function<juce::File (const juce::File&)>& complete, ResultHandler onResult);

protected:
    LibraryFileChooser() = default;
};
