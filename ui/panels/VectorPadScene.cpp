// VectorPad's drawing: the glass-cube scene pass with its sprites, the 2-D drawing that stands in
// for it in ECO mode or without OpenGL, the overlays, and video frames of the pad alone.

#include "VectorPad.h"
#include "GLTextureSetup.h"

#include "core/KestrimonProcessor.h"
#include "ui/motion/FreezePanel.h"
#include "ui/design/CornerColourBlend.h"
#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"
#include "ui/design/RenderThreadState.h"

#include <cmath>

using namespace vectorpad;
using namespace juce::gl;

namespace
{
// The atlas holds one 32-pixel cell per item id: 512 / 32 = 16 columns and 544 / 32 = 17 rows make
// 272 cells, which is exactly numItemIds. Item k sits at column k % 16, row k / 16.
constexpr int atlasWidth = 512, atlasHeight = 544, cellSize = 32;

// Gives the colour that the corner colours blend to at p, using the same trilinear weights that
// pick a fish's glyph. So a path point or a fish takes the tint of where it is in the cube.
juce::Colour blendAt (Vec3 p)
{
    const auto w = cornerWeightsAt (p);
    return design::blendCornerColours (design::cornerColours, w);
}

// Writes only the three colour channels, so out must have room for three floats; alpha is dropped.
void setRgb (float* out, juce::Colour c)
{
    out[0] = c.getFloatRed();
    out[1] = c.getFloatGreen();
    out[2] = c.getFloatBlue();
}

/** Saves the active texture unit and the 2-D bindings of units 1..3 that the scene pass uses,
    and puts them back, so the framework's cached texture state stays true. */
struct TextureUnitGuard
{
    // bound[0] is never filled or restored; only entries 1..3 are used, one for each texture unit
    // the scene touches.
    GLint active = GL_TEXTURE0;
    GLint bound[4] {};

    // Each unit must be made active before its 2-D binding can be read, so the active unit is put
    // back once all three are read.
    TextureUnitGuard()
    {
        glGetIntegerv (GL_ACTIVE_TEXTURE, &active);
        for (int u = 1; u <= 3; ++u)
        {
            glActiveTexture (GL_TEXTURE0 + (GLenum) u);
            glGetIntegerv (GL_TEXTURE_BINDING_2D, &bound[u]);
        }
        glActiveTexture ((GLenum) active);
    }

    // The unit that was active at construction is restored last, because each rebinding in the
    // loop changes the active unit.
    ~TextureUnitGuard()
    {
        for (int u = 1; u <= 3; ++u)
        {
            glActiveTexture (GL_TEXTURE0 + (GLenum) u);
            glBindTexture (GL_TEXTURE_2D, (GLuint) bound[u]);
        }
        glActiveTexture ((GLenum) active);
    }
};
} // namespace

/** What the shader's activation callback sets; copied into the callback so that it outlives
    paint's locals. */
struct VectorPad::SceneUniforms
{
    // Used by the shader callback to reach setSceneUniforms. paintScene clears the callback right
    // after fillRect, so the pointer is only followed during that call.
    VectorPad* pad = nullptr;
    juce::Point<float> sceneOrigin, viewportOrigin;
    juce::Rectangle<float> area;
    float unit = 1.0f, pixelScale = 1.0f, scaleUnit = 1.0f;
    int pathCount = 0;
    // Three floats per path sample, shifted by −0.5 so the cube is centred on the origin. Only the
    // first pathCount samples are meaningful.
    std::array<float, trailPathPoints * 3> pathPoints {}, pathColours {};
    std::array<float, trailPathPoints> pathAlpha {};
    int spriteCount = 0;
    // Draw-list positions of the corner and badge items, which are the entries with a negative
    // size. At most 16 are kept, one for each of ids 256..271.
    std::array<float, 16> cornerSlots {};
    // cameraCorners holds the eight cube corners in view space (x′, y′, depth). cornerColours
    // holds their RGB values, three floats per corner.
    std::array<float, 24> cornerColours {}, cameraCorners {};
    // Stored in cube coordinates (0..1); setSceneUniforms shifts it by −0.5 to match the path
    // points.
    Vec3 vectorPoint;
    GLuint atlasTexture = 0;
    std::array<float, 3> background {}, grid {};
};

//==============================================================================
void VectorPad::prepareSpriteData (SpriteData& data, std::array<bool, numItemIds>& needsDrawing)
{
    // Columns follow draw-list order, so texel column i describes drawList[i], and the shader
    // reads sprites farthest first.
    buildDrawList (drawList);
    // Zeroing means columns past the current count read as zeros instead of stale data from an
    // earlier, longer list.
    data.texels.fill (0.0f);
    data.cornerSlots.fill (0.0f);
    data.count = (int) drawList.size();
    needsDrawing.fill (false);

    const auto geometry = getCubeGeometry();
    const auto width = SpriteData::columns;
    // Row-major RGBA floats: column = draw-list position, row = one field of that sprite.
    const auto texel = [&] (int column, int row) { return data.texels.data() + ((size_t) row * (size_t) width + (size_t) column) * 4; };
    // An item's cell is redrawn when the atlas is invalid or when its weights have drifted in
    // total (L1) by more than 0.016 from the weights last drawn. For example, eight weights that
    // each moved by 0.002 sum to exactly 0.016 and keep the old glyph.
    const auto weightsDiffer = [&] (int id, const std::array<float, 8>& w)
    {
        float sum = 0.0f;
        for (size_t c = 0; c < 8; ++c)
            sum += std::abs (w[c] - spriteCache[(size_t) id][c]);
        return ! atlasValid || sum > 0.016f;
    };

    for (int i = 0; i < (int) drawList.size(); ++i)
    {
        const auto id = drawList[(size_t) i];
        if (id < firstCornerId)
        {
            // Fish rows: row 0 holds the view point and diameter; row 1 holds cos/sin of the
            // screen angle, pulse and id; rows 2..4 hold offsets back to earlier positions.
            const auto& f = fishDisplay[(size_t) id];
            const auto p = fishPosition (id);
            const auto v = projectPoint (p, fishShrink, yaw, pitch);
            const auto size = fishDiameter (id);
            const auto a = vectorpad::projectToScreen (p, yaw, pitch, geometry);
            // The heading is sampled by projecting a point 0.02 cube units ahead and taking the
            // screen angle from the fish to it. The fish's roll is then added to that angle.
            const auto b = vectorpad::projectToScreen ({ p.x + 0.02f * f.heading[0], p.y + 0.02f * f.heading[1], p.z + 0.02f * f.heading[2] },
                                                       yaw, pitch, geometry);
            const auto theta = std::atan2 (b.y - a.y, b.x - a.x) + f.roll;
            auto* r0 = texel (i, 0);
            r0[0] = v.x; r0[1] = v.y; r0[2] = v.z; r0[3] = size;
            auto* r1 = texel (i, 1);
            r1[0] = std::cos (theta); r1[1] = std::sin (theta); r1[2] = f.pulse; r1[3] = (float) id;
            float longest = 0.0f;
            // Rows 2, 3 and 4 take the fractions 1, 1/3 and 2/3 in that order. Each row stores the
            // view-space difference from the current point to the point fishPositionAt returns.
            const float fractions[3] { 1.0f, 1.0f / 3.0f, 2.0f / 3.0f };
            for (int row = 0; row < 3; ++row)
            {
                const auto back = projectPoint (fishPositionAt (id, fractions[row]), fishShrink, yaw, pitch);
                auto* r = texel (i, 2 + row);
                r[0] = v.x - back.x; r[1] = v.y - back.y; r[2] = v.z - back.z;
                longest = std::max (longest, std::sqrt (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
            }
            // Row 2's fourth channel is overwritten with the longest of the three offsets.
            texel (i, 2)[3] = longest;
            // Weights come from the unshrunk position, as in prepareAtlas, so the cache comparison
            // and the drawn glyph agree.
            const auto w = cornerWeightsAt (p);
            if (weightsDiffer (id, w))
                needsDrawing[(size_t) id] = true;
            continue;
        }

        // Both corner and badge ids map to corner 0..7. For example, badge id 266 gives (266 −
        // 256) & 7 = 10 & 7 = 2.
        const auto c = (id - firstCornerId) & 7;
        const auto corner = cornerPosition (c);
        auto v = projectPoint (corner, 1.0f, yaw, pitch);
        const auto s = vectorpad::projectToScreen (corner, yaw, pitch, geometry);
        const auto badge = id >= firstBadgeId;
        // These hit rectangles are the same ones paintFlat uses: a 24-pixel square centred on the
        // corner, and a 28-pixel badge square placed 9 px right and 14 px up.
        const auto motion = badge ? design::regionMotion (*this, id, { s.x + 9.0f, s.y - 14.0f, 28.0f, 28.0f }, false)
                                  : design::regionMotion (*this, id, { s.x - 12.0f, s.y - 12.0f, 24.0f, 24.0f }, false);
        if (badge)
        {
            // View units per screen pixel at this depth, the inverse of scale · 2.7 / (depth +
            // 2.97). With scale 200 and depth 0.5 it is 3.47 / 540 ≈ 0.0064, so the 22-pixel shift
            // is about 0.14 units.
            const auto perPixel = (v.z + 2.97f) / (geometry.scale * 2.7f);
            v.x += 22.0f * perPixel;
            v.y -= perPixel;
            // In a video frame the badge is placed far to the side, just as paintFlat leaves
            // badges out of video frames.
            if (videoScale > 0.0f)
                v.x = 1000.0f;
        }
        auto* r0 = texel (i, 0);
        r0[0] = v.x; r0[1] = v.y; r0[2] = v.z;
        // The negative size marks a non-fish sprite and is what the corner-slot scan below looks
        // for. For example, full hover with no press gives −20 · 1.08 = −21.6.
        r0[3] = (badge ? -18.0f : -20.0f) * (1.0f + 0.08f * motion.hover - 0.05f * motion.press);
        auto* r1 = texel (i, 1);
        // Corners are not rotated (cos 1, sin 0); the third channel grows by 0.1 for full hover
        // and by 0.1 for full press.
        r1[0] = 1.0f; r1[1] = 0.0f; r1[2] = 1.0f + 0.1f * motion.hover + 0.1f * motion.press; r1[3] = (float) id;

        // One-hot weights are used, matching the weights prepareAtlas stores for corners and
        // badges, so an unchanged corner never counts as different.
        std::array<float, 8> w {};
        w[(size_t) c] = 1.0f;
        auto redraw = weightsDiffer (id, w);
        // A badge's glyph also depends on its freeze parameter, so a change from the state last
        // drawn (frozenCache) forces a redraw.
        if (badge)
            redraw = redraw || frozenCache[(size_t) c] != (raw (("freeze" + juce::String (c + 1)).toRawUTF8()) > 0.5f);
        needsDrawing[(size_t) id] = redraw;
    }

    // Slots are filled in draw-list order, so they are already sorted farthest first.
    int slot = 0;
    for (int i = 0; i < (int) drawList.size() && slot < 16; ++i)
        if (texel (i, 0)[3] < 0.0f)
            data.cornerSlots[(size_t) slot++] = (float) i;
}

bool VectorPad::prepareAtlas()
{
    // A missing image is created transparent, and the cache is marked invalid so every visible
    // cell gets drawn.
    if (! spriteAtlas.isValid())
    {
        spriteAtlas = juce::Image (juce::Image::ARGB, atlasWidth, atlasHeight, true, juce::SoftwareImageType());
        atlasValid = false;
    }
    // A theme switch changes the badge colours, so the whole atlas is redrawn.
    if (design::isDarkTheme() != atlasDark)
    {
        atlasDark = design::isDarkTheme();
        atlasValid = false;
    }

    std::array<bool, numItemIds> needsDrawing {};
    // This runs before the cache reset below. With atlasValid false, weightsDiffer already flags
    // every item in the draw list.
    prepareSpriteData (spriteData, needsDrawing);

    if (! atlasValid)
    {
        // A cleared atlas holds no glyph: every cell must differ from its cache when its item
        // shows up again, also the fish outside today's count.
        spriteAtlas.clear (spriteAtlas.getBounds());
        for (auto& weights : spriteCache)
            weights.fill (-1.0f);
    }

    bool any = false;
    // changed grows as the union of the redrawn cells and bounds the upload further down.
    juce::Rectangle<int> changed;
    {
        juce::Graphics g (spriteAtlas);
        for (int k = 0; k < numItemIds; ++k)
        {
            if (! needsDrawing[(size_t) k])
                continue;
            // For example, k = 37 gives column 5, row 2, so the cell spans pixels (160, 64) to
            // (192, 96).
            const juce::Rectangle<int> cell ((k % 16) * cellSize, (k / 16) * cellSize, cellSize, cellSize);
            changed = any ? changed.getUnion (cell) : cell;
            any = true;
            // The saved state restores the clip after each cell, so the next cell's
            // reduceClipRegion does not intersect with this one.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (cell);
            spriteAtlas.clear (cell);
            // A 3-pixel margin leaves a 26-pixel glyph square, which keeps linear filtering from
            // bleeding into neighbouring cells.
            const auto glyphSquare = cell.toFloat().reduced (3.0f);

            std::array<float, 8> w {};
            // Fish weights come from their current position; corners and badges use a one-hot
            // weight on their own corner.
            if (k < firstCornerId)
                w = cornerWeightsAt (fishPosition (k));
            else
                w[(size_t) ((k - firstCornerId) & 7)] = 1.0f;

            // Fish and corner glyphs are drawn in white.
            if (k < firstBadgeId)
            {
                g.setColour (juce::Colours::white);
                g.fillPath (design::blendCornerGlyph (w, glyphSquare));
            }
            else
            {
                // The badge is a disc with three 13-pixel lines crossing at the cell centre (16,
                // 16) at 0°, 60° and 120°.
                const auto c = k - firstBadgeId;
                const auto frozen = raw (("freeze" + juce::String (c + 1)).toRawUTF8()) > 0.5f;
                // Records the state actually drawn, which prepareSpriteData compares against on
                // the next frame.
                frozenCache[(size_t) c] = frozen;
                g.setColour (frozen ? design::accentColour : design::panelColour().withAlpha (0.8f));
                g.fillEllipse (glyphSquare);
                const auto centre = cell.getPosition().toFloat() + juce::Point<float> (16.0f, 16.0f);
                g.setColour (frozen ? design::textColour() : design::secondaryTextColour());
                for (int line = 0; line < 3; ++line)
                {
                    const auto angle = (float) line * juce::MathConstants<float>::pi / 3.0f;
                    const juce::Point<float> d (6.5f * std::cos (angle), 6.5f * std::sin (angle));
                    g.drawLine ({ centre - d, centre + d }, 1.7f);
                }
            }
            // Stores the weights just drawn, so the next weightsDiffer call measures drift from
            // this glyph.
            spriteCache[(size_t) k] = w;
        }
    }
    if (! atlasValid)
    {
        // The cells cleared in the reset but not redrawn must also reach the texture, so the whole
        // image goes up.
        changed = spriteAtlas.getBounds(); // the cleared cells go up too
        any = true;
    }
    atlasValid = true;

    // The atlas lives in a texture of our own on unit 1; only the changed rows go up.
    if (atlasTextureName == 0)
    {
        // On the first call the texture is allocated at full atlas size and the whole image is
        // marked for upload.
        atlasTextureName = createBoundTexture (GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, atlasWidth, atlasHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        changed = spriteAtlas.getBounds();
        any = true;
    }
    else
    {
        // Rebinding on the currently active unit lets glTexSubImage2D reach our texture and not
        // whatever the framework left bound.
        glBindTexture (GL_TEXTURE_2D, atlasTextureName);
    }
    if (any)
    {
        // Whole rows from the changed rectangle's top to its bottom are uploaded at full width.
        // For example, only cell 37 changing uploads rows 64..95 across all 512 columns.
        const juce::Image::BitmapData pixels (spriteAtlas, 0, changed.getY(), atlasWidth, changed.getHeight(), juce::Image::BitmapData::readOnly);
        glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
        // The row length is given in pixels (4 bytes each) so padded image rows are stepped over
        // correctly. It is reset to 0 afterwards so later uploads are unaffected.
        glPixelStorei (GL_UNPACK_ROW_LENGTH, pixels.lineStride / 4);
        glTexSubImage2D (GL_TEXTURE_2D, 0, 0, changed.getY(), atlasWidth, changed.getHeight(), GL_BGRA, GL_UNSIGNED_BYTE, pixels.data);
        glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
    }
    // Reports whether a texture exists; the scene pass is abandoned when it does not.
    return atlasTextureName != 0;
}

void VectorPad::uploadSpriteTexture (const SpriteData& data)
{
    // The first call allocates a float texture of columns × rows and fills it; later calls
    // overwrite all of it every frame. Nearest filtering makes the shader read the stored floats
    // exactly.
    if (spriteTexture == 0)
    {
        spriteTexture = createBoundTexture (GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA32F, SpriteData::columns, SpriteData::rows, 0, GL_RGBA, GL_FLOAT, data.texels.data());
    }
    else
    {
        glBindTexture (GL_TEXTURE_2D, spriteTexture);
        glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, SpriteData::columns, SpriteData::rows, GL_RGBA, GL_FLOAT, data.texels.data());
    }
}

void VectorPad::setSceneUniforms (juce::OpenGLShaderProgram& program, const SceneUniforms& u)
{
    // Names are looked up on every call. Setting a uniform at location −1 is ignored by OpenGL, so
    // uniforms the shader lacks are skipped.
    const auto location = [&] (const char* name) { return program.getUniformIDFromName (name); };
    const auto s = u.pixelScale, k = u.unit;

    // The environment map is only bound when the shader declares it.
    if (location ("environmentMap") >= 0)
    {
        glActiveTexture (GL_TEXTURE2);
        environmentMap.bind();
        glUniform1i (location ("environmentMap"), 2);
        glUniform1f (location ("environmentReady"), environmentMap.isReady() ? 1.0f : 0.0f);
    }
    glUniform4f (location ("occluded"), 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform3fv (location ("cameraCorners"), 8, u.cameraCorners.data());
    // Origins and sizes are converted into physical pixels: the origin is multiplied by
    // pixelScale, and the size by the component unit and pixelScale.
    glUniform4f (location ("scene"), u.sceneOrigin.x * s, u.sceneOrigin.y * s, u.area.getWidth() * k * s, u.area.getHeight() * k * s);
    glUniform4f (location ("viewport"), u.viewportOrigin.x * s, u.viewportOrigin.y * s, u.area.getWidth() * k * s, u.area.getHeight() * k * s);
    glUniform3fv (location ("backgroundColour"), 1, u.background.data());
    glUniform1f (location ("scaleUnit"), u.scaleUnit);
    glUniform2f (location ("angles"), yaw, pitch);
    glUniform1f (location ("clockTime"), (float) clock);
    glUniform1f (location ("dnaWhite"), dnaWhite);
    glUniform1f (location ("dnaBlack"), dnaBlack);
    glUniform1i (location ("pathCount"), u.pathCount);
    glUniform1fv (location ("pathAlpha"), trailPathPoints, u.pathAlpha.data());
    glUniform3fv (location ("pathPoints"), trailPathPoints, u.pathPoints.data());
    glUniform3fv (location ("pathColours"), trailPathPoints, u.pathColours.data());
    glUniform1i (location ("spriteCount"), u.spriteCount);
    glUniform1fv (location ("cornerSlots"), 16, u.cornerSlots.data());
    glUniform1f (location ("fastBlur"), fastBlur);
    glActiveTexture (GL_TEXTURE3);
    glBindTexture (GL_TEXTURE_2D, spriteTexture);
    glUniform1i (location ("spriteData"), 3);
    glUniform3fv (location ("cornerColours"), 8, u.cornerColours.data());
    glUniform3f (location ("vectorPoint"), u.vectorPoint.x - 0.5f, u.vectorPoint.y - 0.5f, u.vectorPoint.z - 0.5f);
    // k · s / scaleUnit is 1 / geometry.scale, the cube units per logical pixel, on both paths.
    // With scale 200 the beam radius is 1.05 × 0.005 = 0.00525.
    glUniform1f (location ("beamRadius"), 1.05f * k * s / u.scaleUnit);
    glUniform1f (location ("lineBrightness"), 1.4f);
    glUniform3fv (location ("gridColour"), 1, u.grid.data());
    glUniform1f (location ("spritePixelUnit"), k * s / u.scaleUnit);
    glActiveTexture (GL_TEXTURE1);
    glBindTexture (GL_TEXTURE_2D, u.atlasTexture);
    glUniform1i (location ("glyphAtlas"), 1);
    // Unit 0 is left active for the framework's own drawing.
    glActiveTexture (GL_TEXTURE0);
}

//==============================================================================
bool VectorPad::paintScene (juce::Graphics& g, int mode, Vec3 centre)
{
    // Returning false lets paint fall back to paintFlat.
    auto* context = juce::OpenGLContext::getCurrentContext();
    if (context == nullptr || sceneShader == nullptr || sceneShader->checkCompilation (g.getInternalContext()).failed())
        return false;

    // Shared ownership lets the callback's copy keep the uniforms alive for as long as the shader
    // holds the callback.
    auto u = std::make_shared<SceneUniforms>();
    u->pad = this;
    for (int i = 0; i < 8; ++i)
    {
        const auto v = projectPoint (cornerPosition (i), 1.0f, yaw, pitch);
        u->cameraCorners[(size_t) i * 3] = v.x;
        u->cameraCorners[(size_t) i * 3 + 1] = v.y;
        u->cameraCorners[(size_t) i * 3 + 2] = v.z;
        setRgb (u->cornerColours.data() + i * 3, design::cornerColours[(size_t) i]);
    }

    u->pathAlpha.fill (1.0f);
    // With a motion mode and no sequence, the planned path is drawn: 193 samples at phases k /
    // 192, so k = 192 reaches phase 1.0. Otherwise the recent history is used if it has at least 3
    // points; with neither, pathCount stays 0.
    if (mode != 0 && raw ("sequence") < 0.5f)
    {
        const auto settings = processor.getVectorMotionSettings();
        for (int k = 0; k < trailPathPoints; ++k)
        {
            const auto p = motionPathPoint (settings, (float) k / 192.0f);
            u->pathPoints[(size_t) k * 3] = p.x - 0.5f;
            u->pathPoints[(size_t) k * 3 + 1] = p.y - 0.5f;
            u->pathPoints[(size_t) k * 3 + 2] = p.z - 0.5f;
        }
        u->pathCount = trailPathPoints;
    }
    else if (centreHistory.size() >= 3)
    {
        TrailPath trail;
        buildTrailPath (centreHistory, centreHistoryTimes, clock, trail);
        u->pathCount = trail.count;
        for (int k = 0; k < trail.count; ++k)
        {
            const auto& p = trail.points[(size_t) k];
            u->pathPoints[(size_t) k * 3] = p.x - 0.5f;
            u->pathPoints[(size_t) k * 3 + 1] = p.y - 0.5f;
            u->pathPoints[(size_t) k * 3 + 2] = p.z - 0.5f;
            u->pathAlpha[(size_t) k] = trail.alphas[(size_t) k];
        }
    }
    // The +0.5 undoes the centring so the colour is taken at the sample's cube position.
    for (int k = 0; k < u->pathCount; ++k)
        setRgb (u->pathColours.data() + k * 3,
                blendAt ({ u->pathPoints[(size_t) k * 3] + 0.5f, u->pathPoints[(size_t) k * 3 + 1] + 0.5f, u->pathPoints[(size_t) k * 3 + 2] + 0.5f }));

    // Saved so that fillRect draws into the target and viewport the graphics context set up,
    // whatever the texture work changed.
    GLint savedFrameBuffer = 0, savedViewport[4] {};
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &savedFrameBuffer);
    glGetIntegerv (GL_VIEWPORT, savedViewport);
    {
        // The atlas goes on unit 1 and the sprite data on unit 3. The guard restores both bindings
        // at the end of the block, also on the early return.
        TextureUnitGuard guard;
        glActiveTexture (GL_TEXTURE1);
        const auto atlasReady = prepareAtlas();
        glActiveTexture (GL_TEXTURE3);
        uploadSpriteTexture (spriteData);
        if (! atlasReady)
            return false;
    }
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) savedFrameBuffer);
    glViewport (savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);

    const auto geometry = getCubeGeometry();
    const auto area = padArea ((float) getWidth(), (float) getHeight());
    // A rectangle the size of the pad area, centred on the cube centre.
    const juce::Point<float> sceneTopLeft (geometry.centre.x - area.getWidth() * 0.5f, geometry.centre.y - area.getHeight() * 0.5f);
    // While a video frame is rendered, paint's transform already scales by videoScale, so the
    // coordinates stay in component space with unit 1.
    if (videoScale > 0.0f)
    {
        u->pixelScale = videoScale;
        u->unit = 1.0f;
        u->sceneOrigin = sceneTopLeft;
        u->viewportOrigin = area.getPosition();
        u->scaleUnit = geometry.scale * videoScale;
    }
    else
    {
        // Otherwise the points are mapped into the editor, or the top-level component, where the
        // shader's pixel coordinates are measured. unit is the resulting scale of one component
        // pixel.
        const auto overrideScale = design::videoPixelScale();
        u->pixelScale = overrideScale > 0.0f ? overrideScale : (float) context->getRenderingScale();
        juce::Component* target = findParentComponentOfClass<juce::AudioProcessorEditor>();
        if (target == nullptr)
            target = getTopLevelComponent();
        u->sceneOrigin = target->getLocalPoint (this, sceneTopLeft);
        u->unit = target->getLocalPoint (this, juce::Point<float> (1.0f, 0.0f)).x - target->getLocalPoint (this, juce::Point<float> (0.0f, 0.0f)).x;
        u->viewportOrigin = target->getLocalPoint (this, area.getPosition());
        // Physical pixels per cube unit. For example, scale 200, unit 1 and rendering scale 2 give
        // 400.
        u->scaleUnit = geometry.scale * u->unit * u->pixelScale;
    }
    u->area = area;
    u->spriteCount = spriteData.count;
    u->cornerSlots = spriteData.cornerSlots;
    u->vectorPoint = centre;
    u->atlasTexture = atlasTextureName;
    setRgb (u->background.data(), design::currentPalette()[0]);
    setRgb (u->grid.data(), design::currentPalette()[7]);

    {
        TextureUnitGuard guard;
        // The callback is set only around fillRect and cleared right after. The guard restores the
        // units 1..3 bindings that setSceneUniforms changes.
        sceneShader->onShaderActivated = [u] (juce::OpenGLShaderProgram& program) { u->pad->setSceneUniforms (program, *u); };
        sceneShader->fillRect (g.getInternalContext(), area.toNearestInt());
        sceneShader->onShaderActivated = nullptr;
    }
    return true;
}

void VectorPad::paintFlat (juce::Graphics& g, int mode, Vec3 centre)
{
    const auto& palette = design::currentPalette();
    const auto screen = [this] (Vec3 p) { return projectToScreen (p); };

    // Faces, edges, grid.
    const int backFace[4] { 0, 1, 3, 2 }, frontFace[4] { 4, 5, 7, 6 };
    for (int face = 0; face < 2; ++face)
    {
        juce::Path path;
        const auto* corners = face == 0 ? backFace : frontFace;
        path.startNewSubPath (screen (cornerPosition (corners[0])));
        for (int i = 1; i < 4; ++i)
            path.lineTo (screen (cornerPosition (corners[i])));
        path.closeSubPath();
        g.setColour (design::cornerColours[face == 0 ? 0 : 4].withAlpha (0.025f));
        g.fillPath (path);
    }
    g.setColour (palette[5].withAlpha (0.62f));
    // Each corner links to the corners that differ in one unset bit, so each of the 12 edges is
    // drawn once.
    for (int c = 0; c < 8; ++c)
        for (int bit = 1; bit < 8; bit <<= 1)
            if ((c & bit) == 0)
                g.drawLine ({ screen (cornerPosition (c)), screen (cornerPosition (c | bit)) }, 0.8f);
    g.setColour (palette[2].withAlpha (0.35f));
    // Quarter-grid lines lie only on the z = 0 and z = 1 faces: 2 faces × 3 positions × 2
    // directions = 12 lines.
    for (float z : { 0.0f, 1.0f })
        for (float t : { 0.25f, 0.5f, 0.75f })
        {
            g.drawLine ({ screen ({ t, 0.0f, z }), screen ({ t, 1.0f, z }) }, 0.65f);
            g.drawLine ({ screen ({ 0.0f, t, z }), screen ({ 1.0f, t, z }) }, 0.65f);
        }

    // The path: curves through consecutive samples.
    const auto segment = [] (juce::Path& path, juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> p2, juce::Point<float> p3)
    { path.cubicTo (p1 + (p2 - p0) / 6.0f, p2 - (p3 - p1) / 6.0f, p2); };
    const juce::PathStrokeType stroke (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (mode != 0 && raw ("sequence") < 0.5f)
    {
        const auto settings = processor.getVectorMotionSettings();
        // Always 128 pieces of m spans each: 128 × 1 in ECO mode, 128 × 32 = 4096 otherwise. One
        // extra sample on each side gives the end spans their neighbours.
        const int n = ecoMode ? 128 : 4096, m = ecoMode ? 1 : 32;
        std::vector<Vec3> samples ((size_t) n + 3);
        std::vector<juce::Point<float>> points ((size_t) n + 3);
        for (int l = -1; l <= n + 1; ++l)
        {
            samples[(size_t) (l + 1)] = motionPathPoint (settings, (float) l / (float) n);
            points[(size_t) (l + 1)] = screen (samples[(size_t) (l + 1)]);
        }
        // at (l) is offset by one for the extra leading sample and clamped to the stored range.
        const auto at = [&] (int l) { return points[(size_t) juce::jlimit (0, n + 2, l + 1)]; };
        for (int piece = 0; piece < 128; ++piece)
        {
            juce::Path path;
            const auto first = piece * m, last = std::min ((piece + 1) * m, n);
            path.startNewSubPath (at (first));
            for (int l = first; l < last; ++l)
                segment (path, at (l - 1), at (l), at (l + 1), at (l + 2));
            auto a = at (first), b = at (last);
            // The gradient needs two distinct end points, so a closed or stationary piece gets a
            // tiny offset.
            if (a.getDistanceFrom (b) < 0.01f)
                b.x += 0.01f;
            const auto ca = blendAt (samples[(size_t) (first + 1)]), cb = blendAt (samples[(size_t) (last + 1)]);
            if (! ecoMode)
            {
                // Outside ECO mode a wide faint halo is stroked before the 2.2-pixel line.
                g.setGradientFill (juce::ColourGradient (ca.withAlpha (0.112f), a, cb.withAlpha (0.112f), b, false));
                g.strokePath (path, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
            g.setGradientFill (juce::ColourGradient (ca, a, cb, b, false));
            g.strokePath (path, stroke);
        }
    }
    else if (centreHistory.size() > 3)
    {
        const auto count = (int) centreHistory.size();
        for (int l = 1; l <= count - 3; ++l)
        {
            juce::Path path;
            path.startNewSubPath (screen (centreHistory[(size_t) l]));
            segment (path, screen (centreHistory[(size_t) l - 1]), screen (centreHistory[(size_t) l]), screen (centreHistory[(size_t) l + 1]),
                     screen (centreHistory[(size_t) l + 2]));
            g.setColour (blendAt (centreHistory[(size_t) l]).withAlpha (trailPathAlpha ((float) (clock - centreHistoryTimes[(size_t) l]))));
            g.strokePath (path, stroke);
        }
    }

    // Items, farthest first.
    buildDrawList (drawList);
    for (const auto id : drawList)
    {
        if (id < firstCornerId)
        {
            const auto& f = fishDisplay[(size_t) id];
            const auto p = fishPosition (id);
            const auto s = screen (p);
            const auto d = fishDiameter (id);
            auto colour = blendAt (p);
            // Pulse scales the brightness, clamped to 0..1.
            colour = colour.withBrightness (juce::jlimit (0.0f, 1.0f, colour.getBrightness() * f.pulse));
            if (ecoMode)
            {
                // In ECO mode a dot 0.44 of the diameter wide stands in for the glyph, tinted
                // toward white and black by dnaWhite and dnaBlack.
                colour = colour.interpolatedWith (juce::Colours::white, juce::jlimit (0.0f, 1.0f, dnaWhite))
                             .interpolatedWith (juce::Colours::black, juce::jlimit (0.0f, 1.0f, dnaBlack));
                g.setColour (colour);
                g.fillEllipse (juce::Rectangle<float> (0.44f * d, 0.44f * d).withCentre (s));
            }
            else
            {
                const auto tip = screen ({ p.x + 0.02f * f.heading[0], p.y + 0.02f * f.heading[1], p.z + 0.02f * f.heading[2] });
                // The same heading angle the sprite pass computes: the screen direction to a point
                // 0.02 units ahead, plus roll.
                const auto angle = std::atan2 (tip.y - s.y, tip.x - s.x) + f.roll;
                g.setColour (colour);
                g.fillPath (design::blendCornerGlyph (cornerWeightsAt (p), juce::Rectangle<float> (d, d).withCentre (s)),
                            juce::AffineTransform::rotation (angle, s.x, s.y));
            }
            continue;
        }
        const auto c = (id - firstCornerId) & 7;
        const auto s = screen (cornerPosition (c));
        if (id < firstBadgeId)
        {
            // The corner halo's alpha comes from hover and press alone, so an idle corner shows
            // only its glyph.
            const auto m = design::regionMotion (*this, id, { s.x - 12.0f, s.y - 12.0f, 24.0f, 24.0f }, false);
            g.setColour (design::cornerColours[(size_t) c].withAlpha (0.12f * m.hover + 0.12f * m.press));
            g.fillEllipse (s.x - 14.0f, s.y - 14.0f, 28.0f, 28.0f);
            std::array<float, 8> w {};
            w[(size_t) c] = 1.0f;
            g.setColour (design::cornerColours[(size_t) c]);
            g.fillPath (design::blendCornerGlyph (w, { s.x - 10.0f, s.y - 10.0f, 20.0f, 20.0f }));
            continue;
        }
        if (videoScale > 0.0f)
            continue; // a video frame of the pad leaves the badges out
        const auto frozen = raw (("freeze" + juce::String (c + 1)).toRawUTF8()) > 0.5f;
        const auto m = design::regionMotion (*this, id, { s.x + 9.0f, s.y - 14.0f, 28.0f, 28.0f }, frozen);
        // r grows with hover and shrinks with press, and side is never negative. With full hover r
        // = 1 and side = 30; the disc starts 1 px further left and up, so its centre stays at (s.x
        // + 23, s.y − 0).
        const auto r = m.hover - 0.6f * m.press;
        const auto side = std::max (2.0f * r + 28.0f, 0.0f);
        g.setColour (palette[1].withAlpha (0.8f).interpolatedWith (design::accentColour, juce::jlimit (0.0f, 1.0f, 0.15f * m.hover + m.toggle + 0.1f * m.press)));
        g.fillEllipse (s.x + 9.0f - r, s.y - 14.0f - r, side, side);
        g.setColour (palette[4].interpolatedWith (palette[3], std::max (m.hover, m.toggle)));
        const juce::Point<float> mid (s.x + 23.0f, s.y);
        for (int line = 0; line < 3; ++line)
        {
            const auto angle = (float) line * juce::MathConstants<float>::pi / 3.0f;
            const juce::Point<float> d (4.5f * std::cos (angle), 4.5f * std::sin (angle));
            g.drawLine ({ mid - d, mid + d }, 1.2f);
        }
    }

    // Only the flat ECO drawing marks the vector point.
    if (ecoMode)
    {
        const auto s = screen (centre);
        const juce::Rectangle<float> marker (s.x - 4.0f, s.y - 4.0f, 8.0f, 8.0f);
        g.setColour (blendAt (centre));
        g.fillEllipse (marker);
        g.setColour (palette[3]);
        g.drawEllipse (marker, 1.0f);
    }
}

float VectorPad::fishDiameter (int fish) const noexcept
{
    // For example, size 0.5 with factor 1 gives (3 + 3) × 3.3 = 19.8 pixels.
    return (fishDisplay[(size_t) fish].size * 6.0f + 3.0f) * 3.3f * fishSizeFactor[(size_t) fish];
}

juce::Rectangle<float> VectorPad::readoutArea() const noexcept
{
    const auto area = padArea ((float) getWidth(), (float) getHeight());
    // A 195 × 23 box whose right edge is the pad area's right edge, at the top of the component.
    return { area.getRight() - 195.0f, 0.0f, 195.0f, 23.0f };
}

void VectorPad::paint (juce::Graphics& g)
{
    const auto area = padArea ((float) getWidth(), (float) getHeight());
    g.setColour (design::currentPalette()[0]);
    g.fillPath (design::continuousRoundedRect (area, 7.0f));

    const auto mode = (int) raw ("mode");
    const auto centre = displayedCentre();

    const auto videoFrame = design::isRenderingVideoFrame();
    // The scene pass is tried outside ECO mode, or always for a video frame, when a GL context is
    // current; when it fails, paintFlat draws instead.
    lastPaintUsedScene = (! ecoMode || videoFrame) && juce::OpenGLContext::getCurrentContext() != nullptr && paintScene (g, mode, centre);
    // Updated only for on-screen paints, so the selection marker keeps matching how fish are drawn
    // on screen.
    if (! videoFrame)
        fishDrawnInsideGlass = lastPaintUsedScene;

    if (videoScale <= 0.0f)
    {
        const auto v = processor.getPublishedVectorPosition();
        g.setColour (design::textColour());
        g.setFont (design::getFont (10.0f, false));
        g.drawText ("X " + juce::String (v[0], 2) + "   Y " + juce::String (v[1], 2) + "   Z " + juce::String (v[2], 2),
                    readoutArea(), juce::Justification::centredRight, true);
    }

    if (! lastPaintUsedScene)
        paintFlat (g, mode, centre);

    const auto selected = processor.getEvolveEngine().selectedFish.load (std::memory_order_relaxed);
    if (videoScale <= 0.0f && fishView && selected >= 0 && selected < SchoolMotion::maxFish)
    {
        const auto p = fishPosition (selected);
        // The marker uses the same shrink as the pass that drew the fish: 0.82 inside the glass, 1
        // for the flat drawing.
        const auto shrink = fishDrawnInsideGlass ? fishShrink : 1.0f;
        const auto v = projectPoint (p, shrink, yaw, pitch);
        const auto geometry = getCubeGeometry();
        // The perspective factor 2.7 / (depth + 2.97) times scale, the same mapping
        // projectToScreen uses.
        const auto k = geometry.scale * 2.7f / (v.z + 2.97f);
        const juce::Point<float> s (v.x * k + geometry.centre.x, v.y * k + geometry.centre.y);
        g.setColour (blendAt (p).withAlpha (0.14f));
        g.fillEllipse (s.x - 18.0f, s.y - 18.0f, 36.0f, 36.0f);
        g.setColour (design::textColour());
        g.setFont (design::getFont (9.0f, true));
        g.drawText ("DNA " + juce::String (selected + 1).paddedLeft ('0', 2), juce::Rectangle<float> (s.x + 19.0f, s.y - 12.0f, 66.0f, 20.0f),
                    juce::Justification::centredLeft, false);
    }

    if (! videoFrame)
        paintHint (g);
}

void VectorPad::paintHint (juce::Graphics& g)
{
    const auto area = padArea ((float) getWidth(), (float) getHeight());
    g.setColour (design::secondaryTextColour());
    g.setFont (design::getFont (11.0f, false));
    // Placed 9 px below the pad area, whose top is at y = 8.
    g.drawText ("Drag XY / Scroll Z to move the shape center / Right drag to rotate",
                juce::Rectangle<float> (14.0f, 8.0f + area.getHeight() + 9.0f, area.getWidth(), 24.0f), juce::Justification::centred, false);
}

bool VectorPad::renderVideoFrame (int captureHeight, int frameIndex, const FrameQueue& queue)
{
    design::VideoRenderScope videoState (0.0f);
    auto* context = juce::OpenGLContext::getCurrentContext();
    if (context == nullptr || getHeight() <= 0 || captureHeight <= 0)
        return false;

    GLint savedFrameBuffer = 0, savedViewport[4] {};
    glGetIntegerv (GL_FRAMEBUFFER_BINDING, &savedFrameBuffer);
    glGetIntegerv (GL_VIEWPORT, savedViewport);

    // Keeps the pad's aspect ratio. For example, a 600 × 300 pad captured at height 720 gives 1440
    // × 720.
    const auto width = (int) std::ceil ((double) getWidth() * captureHeight / getHeight());
    bool result = false;
    if (sceneFrameBuffer == nullptr)
        sceneFrameBuffer = std::make_unique<juce::OpenGLFrameBuffer>();
    // An existing buffer of the right size is reused; otherwise it is initialised at the new size.
    const auto sized = (sceneFrameBuffer->getWidth() == width && sceneFrameBuffer->getHeight() == captureHeight)
                       || sceneFrameBuffer->initialise (*context, width, captureHeight);
    if (sized && sceneFrameBuffer->makeCurrentRenderingTarget())
    {
        {
            auto glContext = juce::createOpenGLGraphicsContext (*context, *sceneFrameBuffer);
            juce::Graphics g (*glContext);
            g.fillAll (design::currentPalette()[0]);
            // Set before paint so the scene, the flat drawing and paint all take their video
            // branches.
            videoScale = (float) captureHeight / (float) getHeight();
            g.addTransform (juce::AffineTransform::scale (videoScale));
            paint (g);
        } // the context flushes here
        sceneFrameBuffer->releaseAsRenderingTarget();
        // An empty queue counts as failure.
        result = queue != nullptr && queue (frameIndex, *sceneFrameBuffer);
    }

    // Cleared on every path, so later on-screen paints are not treated as video frames.
    videoScale = 0.0f;
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) savedFrameBuffer);
    glViewport (savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    return result;
}

void VectorPad::releaseGLResources()
{
    if (spriteTexture != 0)
        glDeleteTextures (1, &spriteTexture);
    if (atlasTextureName != 0)
        glDeleteTextures (1, &atlasTextureName);
    // Zeroed names make the next prepare create both textures again. atlasValid false makes the
    // next atlas redraw and upload every cell.
    spriteTexture = atlasTextureName = 0;
    atlasValid = false;
    environmentMap.releaseTexture();
    sceneFrameBuffer.reset();
    getFreezePanel().releaseGLResources();
}
