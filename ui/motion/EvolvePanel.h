#pragma once

#include "ui/design/GlassSurface.h"
#include "ui/motion/FreezePanel.h"

/** The Evolve view's panel over the vector pad: a soft shadow and a glass surface with the
    freeze panel on it, inset by 36 units on every side (the shadow's room). The vector pad owns
    one; the editor places it in its evolve view clip and shows it on the Evolve page only.
    Message thread; paint also on the OpenGL thread under the message-thread lock. */
class EvolvePanel : public juce::Component
{
public:
    explicit EvolvePanel (KestrimonProcessor&);

    static constexpr int inset = 36;

    FreezePanel& getFreezePanel() noexcept { return freezePanel; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Rectangle<int> insetArea() const noexcept;

    design::SurfaceShadow shadow;
    FreezePanel freezePanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EvolvePanel)
};
