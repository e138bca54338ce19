// The vector pad's glass-cube scene: one fragment pass over the pad area. A glass cube (the
// unit cube, centred, turned by the view's yaw and pitch) refracts a grid backdrop and reflects
// the studio environment; inside it, at 0.82 of its size, glow the recent path of the vector
// point and the fish; the cube's corners and the Freeze badges sit on top as sprites.
//
// Written in the framework's portable dialect (varying, texture2D, gl_FragColor); on a 3.2 or
// newer context the framework turns it into GLSL 1.50, which this pass needs (texelFetch).
// pixelPos: the pixel in the target's device pixels, y downwards; pixelAlpha: the fill's alpha.

uniform sampler2D environmentMap;
uniform float environmentReady;
uniform vec4 occluded;
uniform vec3 cameraCorners[8];
uniform vec4 scene;
uniform vec4 viewport;
uniform vec3 backgroundColour;
uniform float scaleUnit;
uniform vec2 angles;
uniform float clockTime;
uniform float dnaWhite;
uniform float dnaBlack;
uniform int pathCount;
uniform float pathAlpha[193];
uniform vec3 pathPoints[193];
uniform vec3 pathColours[193];
uniform int spriteCount;
uniform float cornerSlots[16];
uniform float fastBlur;
uniform sampler2D spriteData;
uniform vec3 cornerColours[8];
uniform vec3 vectorPoint;
uniform float beamRadius;
uniform float lineBrightness;
uniform vec3 gridColour;
uniform float spritePixelUnit;
uniform sampler2D glyphAtlas;

const float eyeDistance = 2.97;
const float focal = 2.7;
const float interior = 0.82;
const float glassHalf = 0.5;

// View space <-> cube space (the rotation of the pad's projection; y points down the screen).
vec3 toView (vec3 c)
{
    float sY = sin (angles.x), cY = cos (angles.x), sP = sin (angles.y), cP = cos (angles.y);
    float x = sY * c.z + cY * c.x;
    float h = cY * c.z - sY * c.x;
    return vec3 (x, cP * c.y - sP * h, cP * h + sP * c.y);
}

vec3 toCube (vec3 v)
{
    float sY = sin (angles.x), cY = cos (angles.x), sP = sin (angles.y), cP = cos (angles.y);
    float cy = cP * v.y + sP * v.z;
    float h = -sP * v.y + cP * v.z;
    return vec3 (cY * v.x - sY * h, cy, sY * v.x + cY * h);
}

// Screen position (cube units from the scene centre) of a view-space point.
vec2 toScreen (vec3 v)
{
    return v.xy * focal / (v.z + eyeDistance);
}

float segmentDistance (vec2 p, vec2 a, vec2 b, out float t)
{
    vec2 ab = b - a;
    t = clamp (dot (p - a, ab) / max (dot (ab, ab), 1e-12), 0.0, 1.0);
    return length (p - a - ab * t);
}

// Slab test against the box of half-size s; returns (near, far) or far < near for a miss.
vec2 boxHits (vec3 origin, vec3 dir, float s)
{
    vec3 inv = 1.0 / dir;
    vec3 t0 = (-vec3 (s) - origin) * inv;
    vec3 t1 = (vec3 (s) - origin) * inv;
    vec3 lo = min (t0, t1), hi = max (t0, t1);
    return vec2 (max (max (lo.x, lo.y), lo.z), min (min (hi.x, hi.y), hi.z));
}

vec3 boxNormal (vec3 p)
{
    vec3 a = abs (p);
    if (a.x > a.y && a.x > a.z) return vec3 (sign (p.x), 0.0, 0.0);
    if (a.y > a.z) return vec3 (0.0, sign (p.y), 0.0);
    return vec3 (0.0, 0.0, sign (p.z));
}

float edgeFade (vec2 p)
{
    vec2 local = (p - viewport.xy) / max (viewport.zw, vec2 (1.0));
    float side = min (min (local.x, 1.0 - local.x) / 0.14, (1.0 - local.y) / 0.14);
    float top = local.y / 0.18;
    return clamp (min (side, top), 0.0, 1.0);
}

// The backdrop behind the cube: the background, a soft shadow below the cube and a grid of
// 0.2 cube units; blur widens the grid lines (behind the glass).
vec3 backdrop (vec2 uv, vec2 pixel, float blurPixels)
{
    vec3 colour = backgroundColour;
    float shadow = exp (-pow (length ((uv - vec2 (0.0, 0.78)) * vec2 (0.9, 3.2)), 2.0));
    colour *= 1.0 - 0.18 * shadow;

    float pixelInCube = 1.0 / scaleUnit;
    vec2 cell = abs (fract (uv / 0.2 + 0.5) - 0.5) * 0.2;
    float width = pixelInCube * (0.6 + blurPixels);
    float line = 1.0 - smoothstep (0.0, width, min (cell.x, cell.y));
    line *= 1.0 / (1.0 + blurPixels * 0.25);
    colour = mix (colour, gridColour, 0.24 * line * edgeFade (pixel));
    return colour;
}

vec3 environment (vec3 dir)
{
    if (environmentReady < 0.5)
        return vec3 (0.56, 0.57, 0.58);
    // The studio sphere turned by yaw 4.0 and pitch -0.18; cube y points down, the picture's up.
    float sY = sin (4.0), cY = cos (4.0), sP = sin (-0.18), cP = cos (-0.18);
    vec3 d = vec3 (cY * dir.x + sY * dir.z, -dir.y, -sY * dir.x + cY * dir.z);
    d = vec3 (d.x, cP * d.y - sP * d.z, sP * d.y + cP * d.z);
    float u = atan (d.x, -d.z) / 6.2831853 + 0.5;
    float v = acos (clamp (d.y, -1.0, 1.0)) / 3.14159265;
    vec3 value = texture2DLod (environmentMap, vec2 (u, v), 3.0).rgb;
    float grey = dot (value, vec3 (0.2126, 0.7152, 0.0722));
    value = 0.55 + 0.28 * mix (vec3 (grey), value, 0.22);
    float peak = max (max (value.r, value.g), value.b);
    if (peak > 1.15)
        value *= (1.15 + (1.0 - exp (-(peak - 1.15)))) / peak;
    return value;
}

// One rectangular key light above and in front of the cube.
float keyLight (vec3 dir)
{
    vec3 d = normalize (dir);
    float across = abs (d.x) / 0.45, along = abs (d.z + 0.25) / 0.35;
    return (d.y < -0.55) ? (1.0 - smoothstep (0.8, 1.0, max (across, along))) * 0.6 : 0.0;
}

float fresnel (float cosine)
{
    float r0 = 0.04; // index 1.5
    return r0 + (1.0 - r0) * pow (1.0 - clamp (cosine, 0.0, 1.0), 5.0);
}

// One colour channel's path through the glass: refract in, bounce inside at most four times,
// refract out; returns the exit direction (cube space) and the length travelled inside.
vec3 throughGlass (vec3 hit, vec3 dir, vec3 normal, float index, out float travelled)
{
    vec3 d = refract (dir, normal, 1.0 / index);
    vec3 p = hit;
    travelled = 0.0;
    for (int bounce = 0; bounce < 4; ++bounce)
    {
        vec2 t = boxHits (p + d * 1e-4, d, glassHalf);
        float far = max (t.y, 0.0);
        p = p + d * (far + 1e-4);
        travelled += far;
        vec3 n = -boxNormal (p);
        vec3 leaving = refract (d, n, index);
        if (dot (leaving, leaving) > 0.0)
            return leaving;
        d = reflect (d, n); // total internal reflection
    }
    return d;
}

vec3 evolveTint (vec3 colour)
{
    float phase = clockTime * 0.21;
    int a = int (mod (floor (phase), 8.0));
    int b = int (mod (floor (phase) + 1.0, 8.0));
    vec3 cycle = mix (cornerColours[a], cornerColours[b], fract (phase));
    colour = mix (colour, cycle, clamp (dnaWhite, 0.0, 1.0));
    return mix (colour, vec3 (0.03, 0.03, 0.035), clamp (dnaBlack, 0.0, 1.0) * 0.85);
}

vec3 trilinear (vec3 cube)
{
    vec3 p = clamp (cube, 0.0, 1.0);
    vec3 colour = vec3 (0.0);
    for (int c = 0; c < 8; ++c)
    {
        float wx = (c - (c / 2) * 2) == 1 ? p.x : 1.0 - p.x;
        float wy = ((c / 2) - (c / 4) * 2) == 1 ? p.y : 1.0 - p.y;
        float wz = (c / 4) == 1 ? p.z : 1.0 - p.z;
        colour += cornerColours[c] * wx * wy * wz;
    }
    return colour;
}

vec4 spriteTexel (int column, int row)
{
    return texelFetch (spriteData, ivec2 (column, row), 0);
}

// The atlas glyph of item id at local position q (-1..1 across the glyph cell).
vec4 glyph (float id, vec2 q)
{
    float cellX = mod (id, 16.0), cellY = floor (id / 16.0);
    vec2 inCell = (q * 0.5 + 0.5) * 32.0;
    vec2 uv = (vec2 (cellX, cellY) * 32.0 + inCell) / vec2 (512.0, 544.0);
    return texture2D (glyphAtlas, uv);
}

// Premultiplied "over".
void over (inout vec4 dst, vec4 src)
{
    dst = src + dst * (1.0 - src.a);
}

// A fish sprite and its motion trail at uv (cube units on screen), into colour (premultiplied).
void drawFish (int column, vec2 uv, inout vec4 colour)
{
    vec4 r0 = spriteTexel (column, 0);
    vec2 centre = toScreen (r0.xyz);
    float perspective = focal / (r0.z + eyeDistance);
    float halfSide = max (r0.w, 1.0) * 0.80 * 0.5 * spritePixelUnit * perspective * 32.0 / 26.0;
    vec4 r2 = spriteTexel (column, 2);
    float reach = halfSide + r2.w * perspective * 1.2;
    if (length (uv - centre) > reach)
        return;

    vec4 r1 = spriteTexel (column, 1);
    vec3 cube = toCube (r0.xyz) / interior + 0.5;
    vec3 tint = evolveTint (trilinear (cube) * r1.z);

    if (r2.w * perspective > spritePixelUnit)
    {
        vec3 a = r0.xyz, b = r0.xyz - spriteTexel (column, 3).xyz, c = r0.xyz - spriteTexel (column, 4).xyz, d = r0.xyz - r2.xyz;
        float trail = 0.0;
        for (int k = 1; k <= 24; ++k)
        {
            float t = float (k) / 24.0;
            // Catmull-Rom-like blend through the four trail points at 0, 1/3, 2/3 and 1.
            float s = t * 3.0;
            vec3 p = s < 1.0 ? mix (a, b, s) : (s < 2.0 ? mix (b, c, s - 1.0) : mix (c, d, s - 2.0));
            vec2 q = toScreen (p);
            float radius = halfSide * 0.55 * (1.0 - t);
            float cover = 1.0 - smoothstep (radius * 0.6, radius + spritePixelUnit, length (uv - q));
            trail = max (trail, cover * (1.0 - t) * 0.55);
        }
        over (colour, vec4 (tint * trail, trail));
    }

    vec2 q = (uv - centre) / halfSide;
    if (abs (q.x) < 1.0 && abs (q.y) < 1.0)
    {
        vec2 turned = vec2 (r1.x * q.x + r1.y * q.y, -r1.y * q.x + r1.x * q.y);
        float cover = glyph (r1.w, turned).a;
        over (colour, vec4 (tint * cover, cover));
    }
}

// A corner or a badge sprite at uv, into colour (premultiplied).
void drawMarker (int column, vec2 uv, inout vec4 colour)
{
    vec4 r0 = spriteTexel (column, 0);
    vec4 r1 = spriteTexel (column, 1);
    vec2 centre = toScreen (r0.xyz);
    float halfSide = -r0.w * 0.5 * spritePixelUnit * 32.0 / 26.0;
    vec2 q = (uv - centre) / max (halfSide, 1e-6);
    if (abs (q.x) >= 1.0 || abs (q.y) >= 1.0)
        return;
    vec4 g = glyph (r1.w, q);
    if (r1.w < 264.0)
    {
        int corner = int (r1.w) - 256;
        g = vec4 (cornerColours[corner] * g.a * min (r1.z, 1.2), g.a);
    }
    over (colour, g);
}

vec4 interiorContent (vec3 origin, vec3 dir, vec2 uv)
{
    vec4 colour = vec4 (0.0);

    // The path of the vector point as glowing beams.
    vec3 light = vec3 (0.0);
    float cover = 0.0;
    vec3 previous = toView (pathPoints[0] * interior);
    for (int k = 0; k < 192; ++k)
    {
        if (k + 1 >= pathCount)
            break;
        vec3 next = toView (pathPoints[k + 1] * interior);
        float t;
        float d = segmentDistance (uv, toScreen (previous), toScreen (next), t);
        float alpha = mix (pathAlpha[k], pathAlpha[k + 1], t);
        float depth = mix (previous.z, next.z, t);
        float fade = exp (-0.65 * (depth + 0.5));
        vec3 beam = evolveTint (mix (pathColours[k], pathColours[k + 1], t));
        float core = 1.0 - smoothstep (beamRadius * 0.6, beamRadius * 1.6, d);
        float halo = exp (-d * d / (beamRadius * beamRadius * 30.0)) * 0.35 * lineBrightness;
        float aura = (dnaWhite > 0.0 || dnaBlack > 0.0) ? exp (-d / (beamRadius * 14.0)) * 0.12 : 0.0;
        light += beam * (halo + aura) * alpha * fade;
        cover = max (cover, core * alpha);
        if (core * alpha > 0.0)
            light = mix (light, beam * fade * 1.1, core * alpha * 0.5);
        previous = next;
    }
    colour.rgb += light;
    colour.a = clamp (max (cover, dot (light, vec3 (0.33))), 0.0, 1.0);

    // The vector point itself.
    vec2 point = toScreen (toView (vectorPoint * interior));
    float dot0 = 1.0 - smoothstep (beamRadius * 3.0, beamRadius * 4.2, length (uv - point));
    over (colour, vec4 (evolveTint (trilinear (vectorPoint + 0.5)) * dot0, dot0));

    // Fish in depth order (farthest first).
    for (int i = 0; i < 272; ++i)
    {
        if (i >= spriteCount)
            break;
        if (spriteTexel (i, 0).w > 0.0)
            drawFish (i, uv, colour);
    }
    return colour;
}

vec3 wireFrame (vec2 uv, vec3 colour)
{
    float nearest = 1e9;
    for (int c = 0; c < 8; ++c)
        for (int axis = 0; axis < 3; ++axis)
        {
            int bit = axis == 0 ? 1 : (axis == 1 ? 2 : 4);
            int other = c + bit;
            bool has = axis == 0 ? (c - (c / 2) * 2) == 0 : (axis == 1 ? ((c / 2) - (c / 4) * 2) == 0 : c < 4);
            if (! has)
                continue;
            float t;
            nearest = min (nearest, segmentDistance (uv, toScreen (cameraCorners[c]), toScreen (cameraCorners[other]), t));
        }
    float coverage = 0.62 * (1.0 - smoothstep (0.45 * spritePixelUnit, 1.2 * spritePixelUnit, nearest));
    return mix (colour, vec3 (0.553, 0.525, 0.451), coverage);
}

void main()
{
    vec2 pixel = pixelPos;
    if (pixel.x >= occluded.x && pixel.y >= occluded.y && pixel.x < occluded.x + occluded.z && pixel.y < occluded.y + occluded.w)
    {
        gl_FragColor = vec4 (backgroundColour, 1.0) * pixelAlpha;
        return;
    }

    vec2 sceneCentre = scene.xy + scene.zw * 0.5;
    vec2 uvCentre = (pixel - sceneCentre) / scaleUnit;

    // The glass, four sub-pixel samples.
    vec3 glassSum = vec3 (0.0);
    float glassHits = 0.0;
    vec3 meanDir = vec3 (0.0);
    vec3 meanEntry = vec3 (0.0);
    for (int s = 0; s < 4; ++s)
    {
        vec2 offset = vec2 (s == 0 || s == 2 ? -0.25 : 0.25, s < 2 ? -0.25 : 0.25);
        vec2 uv = (pixel + offset - sceneCentre) / scaleUnit;
        vec3 origin = toCube (vec3 (0.0, 0.0, -eyeDistance));
        vec3 dir = normalize (toCube (vec3 (uv / focal, 1.0)));
        vec2 t = boxHits (origin, dir, glassHalf);
        if (t.y < t.x || t.y <= 0.0)
        {
            glassSum += backdrop (uv, pixel + offset, 0.0);
            continue;
        }
        vec3 hit = origin + dir * t.x;
        vec3 normal = boxNormal (hit);
        float cosine = dot (-dir, normal);
        float f = fresnel (cosine);

        vec3 refracted;
        vec3 outDirs[3];
        float travelled[3];
        float indices[3];
        indices[0] = 1.482; indices[1] = 1.500; indices[2] = 1.518;
        for (int c = 0; c < 3; ++c)
        {
            outDirs[c] = throughGlass (hit, dir, normal, indices[c], travelled[c]);
            // Where the exit ray meets the backdrop plane, back on the screen.
            vec3 exitView = toView (outDirs[c]);
            vec2 shifted = uv + exitView.xy / max (exitView.z, 0.2) * 0.22 - toView (dir).xy / max (toView (dir).z, 0.2) * 0.22;
            vec3 behind = backdrop (shifted, pixel + offset + (shifted - uv) * scaleUnit, 4.5);
            refracted[c] = behind[c] * exp (-0.025 * travelled[c]);
        }
        float dispersion = length (outDirs[0] - outDirs[2]);
        vec3 edgeTint = dot (outDirs[0] - outDirs[2], vec3 (1.0, 0.0, 0.0)) > 0.0 ? vec3 (0.76, 1.0, 0.008) : vec3 (0.008, 0.86, 1.0);
        refracted = mix (refracted, edgeTint, clamp (dispersion * 2.0, 0.0, 0.12));

        vec3 reflected = environment (reflect (dir, normal)) + keyLight (reflect (dir, normal));
        vec3 rim = vec3 (0.35) * pow (1.0 - clamp (cosine, 0.0, 1.0), 3.0);
        vec3 glass = mix (refracted, reflected, f) + rim;
        float peak = max (max (glass.r, glass.g), glass.b);
        if (peak > 0.92)
            glass *= (0.92 + 0.075 * (1.0 - exp (-(peak - 0.92) / 0.075))) / peak;

        // The glass clears towards the cube's centre on screen.
        float smaller = min (viewport.z, viewport.w);
        float fromCentre = length (pixel - sceneCentre) / max (smaller, 1.0);
        float opacity = 0.25 + 0.75 * smoothstep (0.10, 0.32, fromCentre);
        float clearing = pow (clamp (fromCentre / 0.5, 0.0, 1.0), 5.0);
        opacity *= mix (0.55, 1.0, clearing);
        vec3 plain = backdrop (uv, pixel + offset, 4.5);
        glassSum += mix (plain, glass, opacity);
        glassHits += 1.0;
        meanDir += normalize (refract (dir, normal, 1.0 / 1.5));
        meanEntry += hit;
    }
    vec3 colour = glassSum * 0.25;

    // Interior content along the mean refracted ray, where the glass is hit.
    if (glassHits > 0.0)
    {
        vec4 content = interiorContent (meanEntry / glassHits, normalize (meanDir), uvCentre);
        colour = colour * (1.0 - content.a) + content.rgb;
    }

    colour = wireFrame (uvCentre, colour);

    // Corners and badges on top.
    vec4 markers = vec4 (0.0);
    for (int k = 0; k < 16; ++k)
    {
        int column = int (cornerSlots[k]);
        if (column < spriteCount && spriteTexel (column, 0).w < 0.0)
            drawMarker (column, uvCentre, markers);
    }
    colour = colour * (1.0 - markers.a) + markers.rgb;

    gl_FragColor = vec4 (clamp (colour, 0.0, 1.0), 1.0) * pixelAlpha;
}
