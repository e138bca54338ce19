/*
 * Builds the fragment shader that renders the orb per pixel. studioSnippet shades what a ray sees
 * in a small studio: it intersects the ray with a floor plane below or a ceiling plane above,
 * draws an antialiased window card with mullions there whose edge softness grows with distance,
 * and fades back to the plain room or surface as the ray turns horizontal. orbTemplate ray-traces
 * a sphere above a lit floor and calls glassStudioRoom for refraction and reflection.
 * makeOrbShaderSource writes the OrbConstants values into the template's ORB_ placeholders, so the
 * shader and the 2-D painters share one geometry.
 */
#include "ui/design/GlassOrb.h"

namespace design
{
namespace
{
// The colour seen along a ray in a small studio: overhead, a ceiling plane with a window card
// and one mullion; through the glass, a floor plane with a window card and a cross of mullions.
const char* studioSnippet = R"GLSL(
float studioCard (vec2 p, vec2 halfSize, float footprint)
{
    vec2 d = abs (p) - halfSize;
    float outside = max (d.x, d.y);
    return 1.0 - smoothstep (-footprint, footprint, outside);
}
vec3 glassStudioRoom (vec3 origin, vec3 ray, bool through, vec3 surface)
{
    float rz = through ? min (ray.z, -0.08) : max (ray.z, 0.08);
    float planeZ = through ? -2.0 : 8.5;
    float t = (planeZ - origin.z) / rz;
    vec2 hit = origin.xy + ray.xy * t;
    vec2 p = hit * (through ? 0.70 : 0.20) - vec2 (-0.32, -0.18);
    p = mat2 (0.94, -0.342, 0.342, 0.94) * p;
    float footprint = 0.01 + 0.02 * abs (t) * 0.05;
    vec2 halfSize = through ? vec2 (0.56, 0.43) : vec2 (0.72, 0.43);
    float card = studioCard (p, halfSize, footprint);
    vec3 room;
    vec3 key;
    if (through)
    {
        room = surface * 0.96;
        key = vec3 (0.96, 0.98, 0.93);
        float mullion = max (1.0 - smoothstep (0.0215 - footprint, 0.0215 + footprint, abs (p.x)),
                             1.0 - smoothstep (0.0215 - footprint, 0.0215 + footprint, abs (p.y)));
        card *= 1.0 - mullion;
    }
    else
    {
        room = mix (vec3 (0.31, 0.37, 0.38), vec3 (0.61, 0.68, 0.66), clamp (0.5 + 0.5 * p.y, 0.0, 1.0));
        key = vec3 (0.95, 0.98, 1.0);
        float mullion = 1.0 - smoothstep (0.033 - footprint, 0.033 + footprint, abs (p.x - 0.08));
        card *= 1.0 - 0.72 * mullion;
        float strip = 1.0 - smoothstep (0.04 - footprint, 0.04 + footprint, abs (p.x - 0.98));
        room = mix (room, vec3 (0.86, 0.94, 0.97), 0.72 * strip);
    }
    vec3 c = mix (room, key, 0.94 * card);
    float visible = smoothstep (0.04, 0.18, abs (rz));
    return mix (through ? surface : room, c, visible);
}
)GLSL";

// Pixels are mapped through orbField and orbScale into the rotary area, then into sphere-radius
// units q. With orbLayer 1 the shader returns only the floor light, using the dithered shadow as
// alpha. Otherwise the floor becomes the background. The sphere is traced from a camera at
// ORB_CAMERA, and coverage ramps across one pixel at the projected edge. Refraction is traced for
// three indices weighted 0.25, 0.5 and 0.25, which sum to 1 and split colours at the rim;
// reflection is mixed in by Fresnel. With orbLayer 2 the shader returns the glass premultiplied by
// coverage.
const char* orbTemplate = R"GLSL(
uniform vec4 orbField;
uniform float orbScale;
uniform float orbValue;
uniform float orbHover;
uniform vec3 orbSurface;
uniform float orbLayer;
uniform float orbCompact;

float orbNoise (vec2 pixel)
{
    return fract (52.9829189 * fract (dot (floor (pixel), vec2 (0.06711056, 0.00583715)))) - 0.5;
}

vec2 orbMarker()
{
    float a = ORB_START + orbValue * ORB_SWEEP;
    return vec2 (sin (a), -cos (a));
}

// Shadow in x, light in yzw, for a floor point in sphere-radius units around the orb's centre.
vec4 orbFloor (vec2 q)
{
    float h = orbHover;
    float level = 0.18 + 0.82 * orbValue;
    vec2 s = q - vec2 (0.08 + h, 0.12 + 1.4 * h);
    float shadow = exp (-dot (s, s) / (0.68 + 1.65 * h)) * (0.40 - 0.14 * h);
    vec2 m = orbMarker();
    vec2 c = q - m * (0.10 + 0.16 * h);
    float r = length (c);
    float theta = atan (c.y, c.x) - atan (m.y, m.x);
    float focal = 1.08 + 0.88 * h + 0.040 * cos (3.0 * theta) + 0.016 * cos (5.0 * theta);
    float width = 0.0035 + 0.017 * h;
    float ring = exp (-pow ((r - focal) / width, 2.0)) + 0.35 * exp (-pow ((r - focal - 0.10) / (width * 1.6), 2.0));
    float lobe = 0.5 + 0.5 * cos (theta);
    vec3 light = ring * (pow (lobe, 5.0) * level * vec3 (0.79, 0.95, 0.0) + pow (lobe, 9.0) * (0.28 + 0.72 * level) * vec3 (0.89, 0.91, 0.82));
    light *= 1.0 - 0.12 * h;
    return vec4 (shadow, light * 0.5);
}

vec3 orbFloorColour (vec2 q)
{
    vec4 f = orbFloor (q);
    return orbSurface * (1.0 - f.x) + f.yzw;
}

// Nearest and farthest hits of a ray with the unit sphere at c; x < 0 when it misses.
vec2 orbSphere (vec3 o, vec3 d, vec3 c)
{
    vec3 oc = o - c;
    float b = dot (oc, d);
    float disc = b * b - (dot (oc, oc) - 1.0);
    if (disc < 0.0) return vec2 (-1.0);
    float s = sqrt (disc);
    return vec2 (-b - s, -b + s);
}

void main()
{
    vec2 p = (pixelPos - orbField.xy) / orbScale;
    vec2 centre = orbField.zw * 0.5;
    float radius = min (0.35 * orbField.z, 0.28 * orbField.w);
    vec2 q = (p - centre) / radius;
    float h = orbHover;
    float height = ORB_REST + ORB_LIFT * h;
    float projection = ORB_CAMERA / sqrt ((ORB_CAMERA - ORB_REST) * (ORB_CAMERA - ORB_REST) - 1.0);
    float factor = sqrt ((ORB_CAMERA - ORB_REST) * (ORB_CAMERA - ORB_REST) - 1.0) / sqrt ((ORB_CAMERA - height) * (ORB_CAMERA - height) - 1.0);
    vec3 travel = vec3 (ORB_TRAVEL_X, ORB_TRAVEL_Y, 0.0) * h;
    float level = 0.18 + 0.82 * orbValue;

    vec4 floorTerm = orbFloor (q);
    if (orbLayer > 0.5 && orbLayer < 1.5)
    {
        float a = floorTerm.x;
        a += orbNoise (pixelPos) * 1.25 / (255.0 * max (0.1, orbSurface.g)) * smoothstep (0.0, 0.025, a);
        a = clamp (a, 0.0, 1.0);
        gl_FragColor = vec4 (floorTerm.yzw, a) * pixelAlpha;
        return;
    }
    vec3 background = orbSurface * (1.0 - floorTerm.x) + floorTerm.yzw;

    // The camera sits at ORB_CAMERA above the floor, the sphere's centre at height; q is in
    // units of the resting sphere's projected radius.
    vec3 origin = vec3 (0.0, 0.0, ORB_CAMERA);
    vec3 ray = normalize (vec3 (q * projection, -ORB_CAMERA));
    vec3 sphere = vec3 (0.0, 0.0, height);
    vec2 hit = orbSphere (origin, ray, sphere);
    float pixelUnits = 1.0 / (radius * orbScale);
    float edge = factor - length (q);
    float coverage = clamp (edge / max (pixelUnits, 1e-4) + 0.5, 0.0, 1.0);
    if (hit.x < 0.0) coverage = 0.0;

    vec3 glass = vec3 (0.0);
    if (coverage > 0.0)
    {
        vec3 pos = origin + ray * max (hit.x, 0.0);
        vec3 n = normalize (pos - sphere);
        float facing = clamp (dot (-ray, n), 0.0, 1.0);
        float fresnel = 0.038 + 0.962 * pow (1.0 - facing, 3.0);

        vec3 transmitted = vec3 (0.0);
        float iors[3];
        iors[0] = 1.455; iors[1] = 1.480; iors[2] = 1.520;
        for (int i = 0; i < 3; ++i)
        {
            vec3 inside = refract (ray, n, 1.0 / iors[i]);
            vec2 exitHit = orbSphere (pos + inside * 1e-3, inside, sphere);
            vec3 exitPos = pos + inside * max (exitHit.y, 0.0);
            float thickness = length (exitPos - pos);
            vec3 exitNormal = normalize (sphere - exitPos);
            vec3 outside = refract (inside, exitNormal, iors[i]);
            if (dot (outside, outside) < 1e-6) outside = reflect (inside, exitNormal);
            float tz = exitPos.z / max (-outside.z, 0.08);
            vec2 floorPoint = (exitPos.xy + outside.xy * tz) / projection;
            vec3 seen = mix (orbFloorColour (floorPoint), glassStudioRoom (exitPos + travel, outside, true, orbSurface), 0.76);
            seen *= exp (-vec3 (0.008, 0.005, 0.003) * thickness);
            vec3 weight = i == 1 ? vec3 (0.5) : vec3 (0.25);
            transmitted += seen * weight;
        }
        vec3 reflected = glassStudioRoom (pos + travel, reflect (ray, n), false, orbSurface);
        glass = mix (transmitted, reflected, 0.22 + 0.65 * fresnel);
        float highlight = pow (max (dot (n, normalize (vec3 (-0.42, -0.58, 0.88))), 0.0), 65.0);
        glass += vec3 (0.76, 0.82, 0.84) * 0.11 * highlight;

        // The emitter, in units of the projected radius.
        vec2 u = q / factor;
        vec2 m = orbMarker();
        float along = dot (u, m);
        float across = dot (u, vec2 (-m.y, m.x));
        vec3 citron = vec3 (0.79, 0.95, 0.0);
        float bar = exp (-across * across / 0.0016) * smoothstep (0.57, 0.67, along) * (1.0 - smoothstep (0.85, 0.92, along));
        glass = mix (glass, citron, clamp (bar * (0.65 + 0.30 * orbValue), 0.0, 1.0));
        vec2 g = u - m * 0.80;
        glass += citron * exp (-dot (g, g) / 0.02) * level * 0.23;
        if (orbCompact > 0.5)
            glass += citron * 0.055 * exp (-dot (u, u) / 0.12);
        else
        {
            vec2 inner = u - m * 0.32;
            glass += citron * exp (-dot (inner, inner) / 0.05) * pow (orbValue, 1.7) * 0.26;
        }
        glass += vec3 (orbNoise (pixelPos), orbNoise (pixelPos + vec2 (19.0, 7.0)), orbNoise (pixelPos + vec2 (7.0, 29.0))) * 0.65 / 255.0;
        glass = clamp (glass, 0.0, 1.0);
    }

    if (orbLayer > 1.5)
        gl_FragColor = vec4 (glass * coverage, coverage) * pixelAlpha;
    else
        gl_FragColor = vec4 (mix (background, glass, coverage), 1.0) * pixelAlpha;
}
)GLSL";

// juce::String (double, 9) writes nine fixed decimals, so every constant becomes a float literal
// with a decimal point. For example, camera 8 becomes 8.000000000 and travelX becomes
// −1.200000000. A bare 8 would be an int literal in GLSL.
juce::String nineDecimals (double v) { return juce::String (v, 9); }
} // namespace

// replace substitutes every occurrence, including the ORB_CAMERA inside one of the template's
// comments, which does no harm. A placeholder left unreplaced would be an undeclared identifier,
// and the shader would not compile.
juce::String makeOrbShaderSource()
{
    juce::String source (orbTemplate);
    // Longest names first, so ORB_START never eats part of another word.
    source = source.replace ("ORB_TRAVEL_X", nineDecimals (OrbConstants::travelX))
                 .replace ("ORB_TRAVEL_Y", nineDecimals (OrbConstants::travelY))
                 .replace ("ORB_CAMERA", nineDecimals (OrbConstants::camera))
                 .replace ("ORB_START", nineDecimals (OrbConstants::start))
                 .replace ("ORB_SWEEP", nineDecimals (OrbConstants::sweep))
                 .replace ("ORB_REST", nineDecimals (OrbConstants::rest))
                 .replace ("ORB_LIFT", nineDecimals (OrbConstants::lift));
    // The snippet comes first because GLSL needs a function declared before it is used, and the
    // template's main calls glassStudioRoom. main also reads pixelPos and pixelAlpha, which
    // neither string declares, so whatever compiles this source must supply them.
    return juce::String (studioSnippet) + source;
}
} // namespace design
