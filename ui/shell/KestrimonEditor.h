#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

class KestrimonProcessor;

/** The plug-in's window. The host's wrapper owns and deletes it; the processor keeps no pointer
    to it and never calls it. It learns everything by polling the processor (message thread). */
class KestrimonEditor : public juce::AudioProcessorEditor
{
public:
    explicit KestrimonEditor (KestrimonProcessor&);
    ~KestrimonEditor() override;

    void paint (juce::Graphics&) override;

    /** The main menu's ECO choice (0 automatic, 1 on, 2 off): stored process-wide and in the
        interface settings file, which is touched only when the value changes. */
    void setEcoModeSetting (int mode);
    int getEcoModeChoice() const noexcept { return ecoModeChoice; }

    /** Back (or, mirrored, forward) arrow; toggle amount colours the glyph. */
    class BackArrowButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        bool mirrored = false;
        void paintButton (juce::Graphics&, bool, bool) override;
    };

    /** Undo or redo of a randomisation. */
    class HistoryArrowButton : public juce::Button
    {
    public:
        explicit HistoryArrowButton (bool redo);
        const bool redo;
        void paintButton (juce::Graphics&, bool, bool) override;
    };

    /** The resize grip in the window's bottom-right corner (square). */
    class CornerResizer : public juce::ResizableCornerComponent
    {
    public:
        using juce::ResizableCornerComponent::ResizableCornerComponent;
        std::function<void (const juce::MouseEvent&)> onMouseDown;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
    };

private:
    KestrimonProcessor& processor;
    int ecoModeChoice = 0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrimonEditor)
};
