// The freeze panel's drawing: a few 2-D marks, then the glass strand through the field shader
// and the focus lens, or in 2-D (ECO, no OpenGL, or any shader step failing); and the painters
// of the Capture button's pulse and the spectral status dot.

#include "ui/motion/FreezePanel.h"

#include "KestrimonResources.h"
#include "ui/design/Palette.h"
#include "ui/design/RenderThreadState.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/panels/GLTextureSetup.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace juce::gl;

namespace
{
// The texture unit that holds the strand points during the field pass. uploadStrandTexture runs
// with this unit active, and setFieldUniforms binds the texture to it and points the sampler
// uniform at the same number, so all three places must agree.
constexpr int strandTextureUnit = 2;

// These values index both uniformLocations.at and fieldUniformNames. uniformCount is last and
// sizes the name table, so a new uniform goes before it, with its name at the same position.
enum FieldUniform
{
    fieldRect, pixelScaleUniform, clockTimeUniform, valuesUniform, strandTextureUniform, cornerPaletteUniform,
    backgroundUniform, cursorLightUniform, cameraUniform, uniformCount
};
// Kept in FieldUniform order, because setFieldUniforms looks up location i by name i.
constexpr const char* fieldUniformNames[uniformCount] { "field", "pixelScale", "clockTime", "values", "strandTexture",
                                                         "cornerPalette", "background", "cursorLight", "camera" };

juce::String fieldShaderSource()
{
    // The shader text is read from the embedded resource by its byte length. paintShaderStrand
    // builds the shader from it once, on first use.
    return juce::String::createStringFromData (KestrimonResources::FreezeField_glsl, KestrimonResources::FreezeField_glslSize);
}

/** Drawing through the framework's OpenGL renderer (not into a software image, which a
    component buffered to an image or a snapshot paints into while a context is current). */
bool drawsThroughOpenGL (juce::Graphics& g)
{
    // Only the software renderer is singled out, so any other context counts as drawing through
    // OpenGL.
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) == nullptr;
}

juce::Colour mixTowards (juce::Colour c, juce::Colour target, float amount)
{
    // The amount is clamped to 0..1, so a mask outside that range can neither overshoot nor
    // reverse the blend: 0 leaves c as it is and 1 gives target.
    return c.interpolatedWith (target, juce::jlimit (0.0f, 1.0f, amount));
}

/** The pearl the SINGULARITY side turns to: near white with a tenth of the slowly cycling
    palette iris. */
juce::Colour pearlColour (float clockTime)
{
    // Only the fraction of the cycle reaches strandFlowColour, so the iris wraps once every 1 /
    // 0.055 ≈ 18.2 clock-time units.
    const auto cycle = clockTime * 0.055f;
    return juce::Colour::fromFloatRGBA (0.97f, 0.97f, 0.97f, 1.0f).interpolatedWith (freeze::strandFlowColour (cycle - std::floor (cycle)), 0.1f);
}

// One drawable piece of the 2-D strand. The pieces are sorted by depth so that nearer ones paint
// over farther ones. meanZ is read only for segments, to set the highlight alpha; lit is read only
// for handles, to add the halo; a handle uses a and ignores b.
struct StrandItem
{
    enum Kind { segment, rod, fill, handle };
    float depth = 0.0f;
    Kind kind = segment;
    juce::Point<float> a, b;
    juce::Colour colour;
    float size = 0.0f; // stroke width or handle radius
    float meanZ = 0.0f;
    bool lit = false;
};

/** A straight stroke from a to b as one filled quad, its ends carried half the width past a
    and b so that the short segments of a strand overlap at their joints. Filling the quad
    directly spares the stroker, which the 2-D strand (600 strokes a frame) would otherwise
    spend most of its time in. */
void strokeLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float width)
{
    const auto d = b - a;
    const auto length = d.getDistanceFromOrigin();
    if (length <= 0.0f || width <= 0.0f)
        return;
    // along is half the width in the stroke's direction, and across is the same length turned a
    // quarter turn. For a = (0,0), b = (10,0) and width 4, along = (2,0) and across = (0,2),
    // giving the corners (−2,2), (12,2), (12,−2), (−2,−2).
    const auto along = d * (0.5f * width / length);
    const juce::Point<float> across { -along.y, along.x };
    juce::Path quad;
    quad.startNewSubPath (a - along + across);
    quad.lineTo (b + along + across);
    quad.lineTo (b + along - across);
    quad.lineTo (a - along - across);
    quad.closeSubPath();
    g.fillPath (quad);
}
} // namespace

/** What one field pass needs, gathered on the OpenGL thread before the fill. */
struct FreezePanel::FieldUniforms
{
    // The height matches strandHeight. originX and originY stay zero here; the lens callback sets
    // them because they depend on its margin.
    float originX = 0.0f, originY = 0.0f, width = 0.0f, height = 60.0f;
    float pixelScale = 1.0f, clockTime = 0.0f;
    freeze::StrandValues values {};
    // The eight corner colours as RGB triples, 8 × 3 = 24 floats, uploaded as eight vec3.
    std::array<float, 24> palette {};
    std::array<float, 3> background {};
    std::array<float, 3> cursorLight {};
    std::array<float, 4> camera {};
};

//==============================================================================
void FreezePanel::paint (juce::Graphics& g)
{
    const auto& palette = design::currentPalette();
    // Of this layout, paint reads only the dividers, strandWidth and the strand rectangle.
    const auto layout = freeze::layoutFor (getWidth(), getHeight(), boundFish >= 0);

    g.setColour (palette[2].withAlpha (0.55f));
    for (auto x : layout.dividerX)
        g.drawLine (x, layout.dividerTop, x, layout.dividerBottom, 1.0f);

    // The Capture pulse's outer glow is drawn here, in the panel, because it reaches 3 units past
    // the button's own bounds, where the button cannot paint.
    if (const auto p = captureButton.pulse; p > 0.0f)
    {
        auto r = captureButton.getBounds().toFloat().expanded (3.0f);
        r.setSize (juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()));
        g.setColour (design::accentColour.withAlpha (0.07f * p));
        g.fillPath (design::continuousRoundedRect (r, 5.0f));
    }

    // Sixteen faint ticks at e = 0, 1/15, …, 1 across the strand width. Their alpha follows
    // sin(π·e), so it is 0 at both ends and about 0.22 in the middle. The x positions are rounded
    // so the 1-unit lines stay sharp.
    for (int i = 0; i < 16; ++i)
    {
        const auto e = (float) i / 15.0f;
        g.setColour (palette[7].withAlpha (0.22f * std::sin (juce::MathConstants<float>::pi * e)));
        const auto x = (float) juce::roundToInt ((float) freeze::strandInset + layout.strandWidth * e);
        g.drawLine (x, 95.0f, x, 153.0f, 1.0f);
    }

    // A repaint of the top row alone (the status dot, the Capture pulse) leaves the strand as it
    // is: its picture reaches 74 strand units above and below the centre line (the helix, its
    // handles and halo), times the zoom and the lens's bulge.
    const auto reach = 74.0f * camera.strength * (1.0f + 0.24f * camera.active);
    // Example: with strength 1 and an inactive lens, reach is 74 and the band spans y 52..200.
    // With strength 2 and the lens fully active, reach is 74 · 2 · 1.24 ≈ 183.5.
    if (! g.getClipBounds().toFloat().intersects (juce::Rectangle<float> (0.0f, freeze::strandCentreY - reach, (float) getWidth(), 2.0f * reach)))
        return;

    // The shader path needs all three: not ECO (unless a video frame is rendering), a current
    // OpenGL context, and a renderer that is not the software one.
    const auto shaders = (! ecoMode || design::isRenderingVideoFrame()) && juce::OpenGLContext::getCurrentContext() != nullptr
                         && drawsThroughOpenGL (g);
    // If the shader paint fails (compilation, a non-positive scale or the lens), the same paint
    // falls through to the 2-D strand, so a frame is never left blank.
    lastPaintUsedShaders = shaders && paintShaderStrand (g);
    if (lastPaintUsedShaders)
    {
        // sceneReady becomes true only after a successful shader paint; releaseGLResources sets it
        // back to false.
        sceneReady.store (true);
        return;
    }

    // 2-D: the same zoom as the shader path, about the strand's centre line.
    juce::Graphics::ScopedSaveState saved (g);
    // The clip keeps the zoomed strand inside the panel. The transform moves the point at
    // strandInset + centreX on the centre line to the origin, scales it, then puts it at the
    // panel's horizontal middle. For example, with width 800, centreX 384 and strength 2, x 400
    // stays at 400 and x 410 moves to 420.
    g.reduceClipRegion (getLocalBounds());
    g.addTransform (juce::AffineTransform::translation (-(float) freeze::strandInset - camera.centreX, -freeze::strandCentreY)
                        .scaled (camera.strength)
                        .translated ((float) getWidth() * 0.5f, freeze::strandCentreY));
    drawStrandSoftware (g, layout.strand);
}

bool FreezePanel::paintShaderStrand (juce::Graphics& g)
{
    auto* context = juce::OpenGLContext::getCurrentContext();
    // The shader object is made once and reused, but its compilation is checked on every paint
    // against the current internal context. A failure returns false so that paint draws in 2-D.
    if (fieldShader == nullptr)
        fieldShader = std::make_unique<juce::OpenGLGraphicsContextCustomShader> (fieldShaderSource());
    if (context == nullptr || fieldShader->checkCompilation (g.getInternalContext()).failed())
        return false;

    // The same width as layoutFor's strand: the panel width minus both insets.
    const auto W = (float) (getWidth() - 2 * freeze::strandInset);
    const auto values = collectRungValues();
    // The same half-speed phase drives the strand points and the clockTime uniform, and
    // drawStrandSoftware uses it too, so the two paths move alike.
    const auto phase = (float) (clock * 0.5);
    freeze::buildStrandPoints (W, (float) freeze::strandHeight, values, twist, phase, strandPoints);

    // Target pixels per panel unit: the rendering scale (or a video frame's) times the scale of
    // the layers between the panel and the editor.
    const auto forced = design::videoPixelScale();
    // r is pixels per editor unit, and unit is how long one panel unit is in editor coordinates,
    // so any transforms between the two are included. For example, r 2 and unit 0.75 give s = 1.5.
    const auto r = forced > 0.0f ? forced : (float) context->getRenderingScale();
    juce::Component* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor == nullptr)
        editor = getTopLevelComponent();
    const auto unit = editor->getLocalPoint (this, juce::Point<float> (1.0f, 0.0f)).x - editor->getLocalPoint (this, juce::Point<float> (0.0f, 0.0f)).x;
    const auto s = r * unit;
    // Written as a negated test, so a NaN scale is rejected as well.
    if (! (s > 0.0f))
        return false;

    // The upload happens on the strand's own unit so that unit 0's binding is not disturbed; unit
    // 0 is made active again afterwards.
    glActiveTexture ((GLenum) (GL_TEXTURE0 + strandTextureUnit));
    uploadStrandTexture (strandPoints);
    glActiveTexture (GL_TEXTURE0);

    // The panel's top-left corner in editor pixels, which the lens uses to place its buffer.
    const auto origin = editor->getLocalPoint (this, juce::Point<float> (0.0f, 0.0f)) * r;
    const auto view = freeze::StrandView::of (camera, lensCentre, W);

    // Shared because the lens callback and the onShaderActivated callback inside it both read
    // these values; the origin is filled in later, inside the callback.
    auto u = std::make_shared<FieldUniforms>();
    u->width = W;
    u->height = (float) freeze::strandHeight;
    u->pixelScale = s;
    u->clockTime = phase;
    u->values = values;
    for (size_t i = 0; i < 8; ++i)
    {
        const auto c = design::cornerColours[i];
        u->palette[i * 3] = c.getFloatRed();
        u->palette[i * 3 + 1] = c.getFloatGreen();
        u->palette[i * 3 + 2] = c.getFloatBlue();
    }
    const auto panel = design::currentPalette()[1];
    u->background = { panel.getFloatRed(), panel.getFloatGreen(), panel.getFloatBlue() };
    // The lens centre in strand coordinates (minus the strand's inset and top), with the hover
    // amount as the third component.
    u->cursorLight = { lensCentre.x - (float) freeze::strandInset, lensCentre.y - (float) freeze::strandTop, hoverAmount };
    u->camera = { camera.centreX, camera.strength, camera.cursorX, camera.active };

    FocusLens::Focus focus;
    // The near and far focus distances scale with zoom and strand width; for W 768 at strength 1
    // they are 76.8 and 245.76. The amount falls to zero when the COLLAPSE value is 1 or the
    // camera is inactive.
    focus.column = view.focusX (camera.cursorX);
    focus.nearDistance = 0.1f * camera.strength * W;
    focus.farDistance = 0.32f * camera.strength * W;
    focus.amount = (1.0f - values[0]) * camera.active;

    const auto bounds = getLocalBounds();
    // The lens calls this with its target, its size and its margin. The origin is shifted by the
    // margin so the strand lands inside the lens's padded buffer. onShaderActivated is set only
    // around this fill and cleared right after, so no other fill with this shader picks up these
    // uniforms.
    return focusLens.render (g, bounds, origin, s, focus, [this, u, s, bounds] (juce::LowLevelGraphicsContext& target, juce::Point<int> size, int margin) {
        u->originX = ((float) freeze::strandInset - (float) bounds.getX()) * s + (float) margin;
        u->originY = ((float) freeze::strandTop - (float) bounds.getY()) * s + (float) margin;
        fieldShader->onShaderActivated = [this, u] (juce::OpenGLShaderProgram& program) { setFieldUniforms (program, *u); };
        target.setFill (juce::Colours::white);
        fieldShader->fillRect (target, { 0, 0, size.x, size.y });
        fieldShader->onShaderActivated = nullptr;
    });
}

void FreezePanel::uploadStrandTexture (const freeze::StrandPoints& points)
{
    // The first upload allocates an RGB32F texture, strandPointCount × 1, with nearest filtering
    // and clamping so the shader reads the exact points. glTexImage2D relies on the new texture
    // being bound at that point. Later frames only replace the contents.
    if (strandTexture == 0)
    {
        strandTexture = createBoundTexture (GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGB32F, freeze::strandPointCount, 1, 0, GL_RGB, GL_FLOAT, points.data());
        return;
    }
    glBindTexture (GL_TEXTURE_2D, strandTexture);
    glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, freeze::strandPointCount, 1, GL_RGB, GL_FLOAT, points.data());
}

void FreezePanel::setFieldUniforms (juce::OpenGLShaderProgram& program, const FieldUniforms& u)
{
    auto& at = uniformLocations.at;
    // Uniform locations are cached per program ID. A new program, after a release or a recompile,
    // looks them all up again by name.
    if (uniformLocations.program != program.getProgramID())
    {
        uniformLocations.program = program.getProgramID();
        for (int i = 0; i < uniformCount; ++i)
            at[(size_t) i] = glGetUniformLocation (program.getProgramID(), fieldUniformNames[i]);
    }
    glUniform4f (at[fieldRect], u.originX, u.originY, u.width, u.height);
    glUniform1f (at[pixelScaleUniform], u.pixelScale);
    glUniform1f (at[clockTimeUniform], u.clockTime);
    glUniform1fv (at[valuesUniform], freeze::strandValueCount, u.values.data());
    glUniform3fv (at[cornerPaletteUniform], 8, u.palette.data());
    glUniform3f (at[backgroundUniform], u.background[0], u.background[1], u.background[2]);
    glUniform3f (at[cursorLightUniform], u.cursorLight[0], u.cursorLight[1], u.cursorLight[2]);
    glUniform4f (at[cameraUniform], u.camera[0], u.camera[1], u.camera[2], u.camera[3]);
    // The texture is bound on the strand unit and the sampler is set to that unit; unit 0 is left
    // as the active one.
    glActiveTexture ((GLenum) (GL_TEXTURE0 + strandTextureUnit));
    glBindTexture (GL_TEXTURE_2D, strandTexture);
    glActiveTexture (GL_TEXTURE0);
    glUniform1i (at[strandTextureUniform], strandTextureUnit);
}

bool FreezePanel::holdsGLResources() const noexcept
{
    // True while either the strand texture or the lens's frame buffers exist.
    return strandTexture != 0 || focusLens.holdsFrameBuffers();
}

void FreezePanel::releaseGLResources()
{
    // The texture is deleted only while a context is current; otherwise the handle is just
    // dropped.
    if (strandTexture != 0 && juce::OpenGLContext::getCurrentContext() != nullptr)
        glDeleteTextures (1, &strandTexture);
    strandTexture = 0;
    focusLens.release();
    fieldShader.reset(); // the framework drops the program from the current context
    // Cleared so that the next setFieldUniforms looks the locations up again.
    uniformLocations = {};
    sceneReady.store (false);
}

//==============================================================================
void FreezePanel::drawStrandSoftware (juce::Graphics& g, juce::Rectangle<float> rect)
{
    // Index 0 is COLLAPSE, index 12 is SINGULARITY, and 1..11 belong to rungs[0..10].
    const auto values = collectRungValues();
    const auto collapse = values[0], singularity = values[12];
    const auto clockTime = (float) (clock * 0.5);
    const auto W = rect.getWidth();
    // cy is 30 units below the top, the middle of the 60-unit strand.
    const auto cx = rect.getX() + W * 0.5f, cy = rect.getY() + 30.0f;
    const auto pearl = pearlColour (clockTime);

    struct Point3
    {
        float x, y, z;
    };
    // The two strands (s = 0 and 1) sit half a turn apart and make 1.32 turns across t = 0..1,
    // with a radius of 25, so z lies in −25..25. Perspective scales x and y about the centre by 1
    // + z/550, and x also leans by 0.13·z. For example, at t = 0.5, s = 0 and twist 0, the angle
    // is about 4.45 rad and z ≈ −6.6.
    const auto strandAt = [&] (int s, float t) {
        const auto angle = 2.0f * juce::MathConstants<float>::pi * 1.32f * t + 0.3f + twist + (float) s * juce::MathConstants<float>::pi;
        const auto z = 25.0f * std::cos (angle);
        const auto perspective = z / 550.0f + 1.0f;
        return Point3 { (rect.getX() + W * t - cx) * perspective + cx + 0.13f * z, 25.0f * std::sin (angle) * perspective + cy, z };
    };
    const auto tinted = [&] (float u) {
        const auto masks = freeze::strandMasks (u, collapse, singularity, clockTime);
        // The flow colour is blended toward the pearl by the white mask and then toward black by
        // the black mask, so black wins where both apply.
        return mixTowards (mixTowards (freeze::strandFlowColour (u), pearl, masks.white), juce::Colours::black, masks.black);
    };

    std::vector<StrandItem> items;
    // 200 segments from two strands of 100, plus at most 13 × 3 rods, fills and handles.
    items.reserve (200 + 39);
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 100; ++j)
        {
            const auto p0 = strandAt (s, (float) j / 100.0f), p1 = strandAt (s, (float) (j + 1) / 100.0f);
            // q maps the mean z from −25..25 to 0..1, so nearer segments are wider (3.5 to 4.3)
            // and more opaque (0.84 to 0.96).
            const auto q = (p0.z + p1.z + 50.0f) / 100.0f;
            StrandItem item;
            item.kind = StrandItem::segment;
            item.depth = item.meanZ = 0.5f * (p0.z + p1.z);
            item.a = { p0.x, p0.y };
            item.b = { p1.x, p1.y };
            item.size = 0.8f * q + 3.5f;
            item.colour = tinted (((float) j + 0.5f) / 100.0f).withAlpha (0.84f + 0.12f * q);
            items.push_back (item);
        }

    for (int j = 0; j < freeze::strandValueCount; ++j)
    {
        // The 13 rungs sit at u = (j + 0.5)/13, from 1/26 ≈ 0.038 up to 25/26 ≈ 0.962 along the
        // strand.
        const auto u = ((float) j + 0.5f) / 13.0f;
        const auto a = strandAt (0, u), b = strandAt (1, u);
        const auto& rung = j == 0 ? collapseRung : rungs[(size_t) (j - 1)];
        // A rung is drawn heavier and with a halo once the lens lights it above 0.25.
        const auto lit = rung.lensLight > 0.25f;
        const auto v = values[(size_t) j];
        // COLLAPSE is black, SINGULARITY is white, and the others take the strand's own tint at
        // their position.
        const auto colour = j == 0 ? juce::Colours::black : j == 12 ? juce::Colours::white : tinted (u);
        // The handle runs along the rod from strand 0 (value 0) to strand 1 (value 1); a value of
        // 0.5 puts it at the rod's middle.
        const Point3 h { a.x + v * (b.x - a.x), a.y + v * (b.y - a.y), a.z + v * (b.z - a.z) };

        StrandItem rod;
        rod.kind = StrandItem::rod;
        rod.depth = 0.5f * (a.z + b.z);
        rod.a = { a.x, a.y };
        rod.b = { b.x, b.y };
        rod.colour = juce::Colours::white.withAlpha (0.23f);
        rod.size = lit ? 3.0f : 2.0f;
        items.push_back (rod);

        if (v > 0.0001f)
        {
            StrandItem fill;
            fill.kind = StrandItem::fill;
            fill.depth = 0.5f * (a.z + h.z);
            fill.a = { a.x, a.y };
            fill.b = { h.x, h.y };
            fill.colour = colour.withAlpha (0.9f);
            fill.size = lit ? 3.2f : 2.3f;
            items.push_back (fill);
        }

        StrandItem knob;
        knob.kind = StrandItem::handle;
        knob.depth = h.z;
        knob.a = { h.x, h.y };
        knob.colour = colour;
        knob.size = lit ? 7.0f : 5.3f;
        knob.lit = lit;
        items.push_back (knob);
    }

    // Sorted from the most negative z, so nearer pieces paint last. The sort is stable, so pieces
    // of equal depth keep their push order, such as a rod before its fill.
    std::stable_sort (items.begin(), items.end(), [] (const StrandItem& l, const StrandItem& r) { return l.depth < r.depth; });

    const auto highlight = design::currentPalette()[1].brighter (0.1f);
    for (const auto& item : items)
    {
        switch (item.kind)
        {
            case StrandItem::segment:
                // Three passes per segment: a faint wide glow (size + 5 at 12% alpha), the body,
                // and a thin highlight 0.6 units higher. The highlight's alpha rises from 0.12 at
                // z = −25 to 0.27 at z = 25.
                g.setColour (item.colour.withMultipliedAlpha (0.12f));
                strokeLine (g, item.a, item.b, item.size + 5.0f);
                g.setColour (item.colour);
                strokeLine (g, item.a, item.b, item.size);
                g.setColour (highlight.withAlpha (0.12f + 0.15f * (item.meanZ + 25.0f) / 50.0f));
                strokeLine (g, item.a.translated (0.0f, -0.6f), item.b.translated (0.0f, -0.6f), 0.7f);
                break;
            case StrandItem::rod:
            case StrandItem::fill:
                g.setColour (item.colour);
                strokeLine (g, item.a, item.b, item.size);
                break;
            case StrandItem::handle:
            {
                const auto r = item.size;
                if (item.lit)
                {
                    g.setColour (item.colour.withAlpha (0.18f));
                    // The halo is 10 units wider than the handle's square.
                    g.fillEllipse (juce::Rectangle<float> (2.0f * r + 10.0f, 2.0f * r + 10.0f).withCentre (item.a));
                }
                g.setColour (item.colour);
                g.fillPath (design::continuousRoundedRect (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (item.a), 3.5f));
                g.setColour (juce::Colours::white.withAlpha (0.5f));
                // A small white spot above the handle's centre, offset slightly to the left.
                g.fillEllipse (item.a.x - 1.7f, item.a.y - 2.6f, 3.2f, 2.4f);
                break;
            }
        }
    }
}

//==============================================================================
void FreezePanel::CaptureButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& look = getLookAndFeel();
    // The background colour follows the toggle state. The pulse tint is drawn over the text, 1
    // unit inside the edge, at 0.14 × pulse.
    look.drawButtonBackground (g, *this, findColour (getToggleState() ? buttonOnColourId : buttonColourId), highlighted, down);
    look.drawButtonText (g, *this, highlighted, down);
    if (pulse > 0.0f)
    {
        auto r = getLocalBounds().toFloat().reduced (1.0f);
        r.setSize (juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()));
        g.setColour (design::accentColour.withAlpha (0.14f * pulse));
        g.fillPath (design::continuousRoundedRect (r, 5.0f));
    }
}

FreezePanel::SpectralLight::SpectralLight()
{
    // Clicks pass through the dot to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
}

void FreezePanel::SpectralLight::paint (juce::Graphics& g)
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    // f swings between 0 and 1 with a period of 1.5 phase units.
    const auto f = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * phase / 1.5) + 0.5);
    const auto dot = juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre);
    // While live, the halo radius runs from 5 to 6 and the dot's alpha from 0.55 to 1; otherwise
    // the dot is a steady dim grey.
    if (live)
    {
        const auto radius = f + 5.0f;
        g.setColour (design::accentColour.withAlpha (0.09f * f + 0.08f));
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
        g.setColour (design::accentColour.withAlpha (0.45f * f + 0.55f));
    }
    else
    {
        g.setColour (design::secondaryTextColour().withAlpha (0.45f));
    }
    g.fillEllipse (dot);
}
