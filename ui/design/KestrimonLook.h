#pragma once

#include "ui/design/AnimationClock.h"
#include "ui/design/PopupMotion.h"
#include "ui/design/ShapeHelpers.h"

#include <juce_opengl/juce_opengl.h>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

/** The look-and-feel every component of the editor uses. Colours come from the palette of the
    painting thread's theme at the time of drawing, so one look serves the message thread, the
    OpenGL thread and video frames in different themes. Hover, press and toggle come from the
    components' eased interaction values. Rotary sliders with "glassOrb" are glass orbs drawn by
    a fragment shader when an OpenGL context is current, by a 2-D painter otherwise.

    Widgets opt into variants through component properties: "captionControl", "dnaToolbar",
    "heading", "compactLane", "glassOrb", "mixerOrb", "orbHover", "spectralStatusDot",
    "dnaFishCount", "idleCaption", "valueGesture", "valueVisibleUntil".

    Message thread, except drawing, which also runs on the OpenGL thread under the message-thread
    lock. The popup routing members are message thread only. */
class KestrimonLook : public juce::LookAndFeel_V4
{
public:
    /** orbSource: the orb's fragment source (tests pass a broken one to exercise the fallback). */
    explicit KestrimonLook (const juce::String& orbSource = makeOrbShaderSource());
    ~KestrimonLook() override;

    static juce::String makeOrbShaderSource();

    /** Sets the framework colour IDs from the calling thread's palette. */
    void applyThemeColours();

    //==============================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical, int thumbStart,
                        int thumbSize, bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>&, const juce::String&) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow (juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    void preparePopupMenuWindow (juce::Component&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle,
                           juce::Slider&) override;
    /** Every slider's value box is a design::ValidatedValueLabel owned by the slider. */
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;

    //==============================================================================
    /** Draws an orb layer (1 floor, 2 glass) with the shader over area, given in painted's
        coordinates. False, drawing nothing, in ECO outside video frames, without a current
        OpenGL context or a GL graphics context, or when the shader does not compile. */
    bool drawShaderOrb (juce::Graphics&, juce::Component& painted, juce::Rectangle<float> area, float position, float hover, int layer,
                        bool mixer);
    /** The floor layer of slider's orb, painted by a canvas lying under it. */
    void drawCanvasOrb (juce::Graphics&, juce::Component& canvas, juce::Slider&);

    void setEcoMode (bool on) noexcept { ecoMode = on; }
    bool isEcoMode() const noexcept { return ecoMode; }
    /** Result of the last compilation check; the editor clears it when ECO switches on. */
    bool isShaderReady() const noexcept { return shaderReady.load(); }
    void clearShaderReady() noexcept { shaderReady.store (false); }

    //==============================================================================
    /** The editor: where popups without a parent leave their closing picture. */
    juce::Component::SafePointer<juce::Component> popupHost;
    /** The editor's popover layer: every popup menu of the editor opens in it. */
    juce::Component::SafePointer<juce::Component> menuParent;
    std::vector<std::unique_ptr<design::PopupMotion>> popupMotions;
    /** Set just before the main menu opens: the next menu window records menuAnchor, the top-left
        corner of its visible surface in menuParent's coordinates. */
    bool captureMenuAnchor = false;
    std::optional<juce::Point<int>> menuAnchor;
    /** Time source of the popup motions this look creates. */
    design::AnimationClock animationClock;
    design::ItemMotionStore itemMotions;

    /** The editor's timer: deletes the motions that have finished. */
    void deleteFinishedPopupMotions();
    /** Editor teardown: no closing pictures, every live popup left without a look of its own,
        then all motions deleted. */
    void tearDownPopupMotions();

private:
    juce::OpenGLGraphicsContextCustomShader orbShader;
    std::atomic<bool> shaderReady { false };
    bool ecoMode = false;
    struct UniformCache
    {
        unsigned int program = 0;
        int field = -1, scale = -1, value = -1, hover = -1, surface = -1, layer = -1, compact = -1;
    } uniforms;
};
