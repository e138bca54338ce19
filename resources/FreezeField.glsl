// Freeze panel field: the glass double helix with its 13 rungs, drawn per pixel.
// Written for the framework's custom-shader wrapper (pixelPos, pixelAlpha), GLSL 1.10.
// Each pixel is taken back through the pointer lens and the camera zoom into strand space
// (x 0..W across, y 0..60 down, z towards the viewer), where the two strands are Catmull-Rom
// splines through the 101 texels each of strandTexture, and the rungs join them at
// u = (j + 0.5) / 13. The nearest surfaces are shaded as glass and composited back to front;
// the result is premultiplied.

uniform vec4 field;            // strand origin in target pixels (xy), strand width W and height 60 (zw) in panel units
uniform float pixelScale;      // target pixels per panel unit
uniform float clockTime;       // the phase that built the strand
uniform float values[13];      // COLLAPSE, then the 12 rungs, each 0..1
uniform sampler2D strandTexture; // 202 x 1 RGB32F: strand 0 texels 0..100, strand 1 texels 101..201
uniform vec3 cornerPalette[8];
uniform vec3 background;
uniform vec3 cursorLight;      // lens centre relative to the strand origin (panel units), hover amount
uniform vec4 camera;           // zoom centre x, zoom factor, cursor x, lens engagement
uniform vec4 screenBounds;

const float PI = 3.14159265;

vec3 strandTexel (float index)
{
    return texture2D (strandTexture, vec2 ((index + 0.5) / 202.0, 0.5)).xyz;
}

// Catmull-Rom through the strand starting at texel `offset`, at t in 0..1, with d/dt.
vec3 strandPoint (float offset, float t, out vec3 tangent)
{
    float x = clamp (t, 0.0, 1.0) * 100.0;
    float n = min (floor (x), 99.0);
    float f = x - n;
    vec3 p0 = strandTexel (offset + max (n - 1.0, 0.0));
    vec3 p1 = strandTexel (offset + n);
    vec3 p2 = strandTexel (offset + n + 1.0);
    vec3 p3 = strandTexel (offset + min (n + 2.0, 100.0));
    vec3 a = 2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3;
    vec3 b = 3.0 * p1 - p0 - 3.0 * p2 + p3;
    tangent = 50.0 * ((p2 - p0) + 2.0 * a * f + 3.0 * b * f * f);
    return 0.5 * (2.0 * p1 + (p2 - p0) * f + a * f * f + b * f * f * f);
}

float hueOf (vec3 c)
{
    float hi = max (c.r, max (c.g, c.b));
    float lo = min (c.r, min (c.g, c.b));
    float d = hi - lo;
    if (d < 1.0e-5)
        return 0.0;
    float h;
    if (hi == c.r)
        h = mod ((c.g - c.b) / d, 6.0);
    else if (hi == c.g)
        h = (c.b - c.r) / d + 2.0;
    else
        h = (c.r - c.g) / d + 4.0;
    return h / 6.0;
}

vec3 hsvToRgb (float h, float s, float v)
{
    vec3 k = clamp (abs (mod (h * 6.0 + vec3 (0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    return v * mix (vec3 (1.0), k, s);
}

float cornerHue (float i)
{
    return hueOf (cornerPalette[int (clamp (i, 0.0, 7.0))]);
}

// The colour flowing along the strand: a uniform cubic B-spline through the corners' hues,
// each neighbour taken the shorter way round.
vec3 flowColour (float u)
{
    float x = clamp (u, 0.0, 1.0) * 7.0;
    float j = floor (x);
    float f = x - j;
    float h1 = cornerHue (j);
    float h0 = cornerHue (j - 1.0);
    h0 += floor (h1 - h0 + 0.5);
    float h2 = cornerHue (j + 1.0);
    h2 += floor (h1 - h2 + 0.5);
    float h3 = cornerHue (j + 2.0);
    h3 += floor (h2 - h3 + 0.5);
    float f2 = f * f;
    float f3 = f2 * f;
    float g = 1.0 - f;
    float h = (h0 * g * g * g + h1 * (3.0 * f3 - 6.0 * f2 + 4.0) + h2 * (-3.0 * f3 + 3.0 * f2 + 3.0 * f + 1.0) + h3 * f3) / 6.0;
    return hsvToRgb (fract (h), 0.96, 1.0);
}

// White (SINGULARITY) and black (COLLAPSE) masks at u, and the bright band where they meet.
vec3 strandMasks (float u)
{
    float C = values[0];
    float S = values[12];
    float middle = 0.5 + 0.042 * sin (1.7 * clockTime + 37.0 * u) + 0.022 * cos (2.3 * clockTime - 67.0 * u);
    float d = smoothstep (middle - 0.12, middle + 0.12, u);
    float e = (u - middle) / 0.085;
    float ripple = 0.5 + 0.5 * sin (90.0 * u - 7.0 * clockTime);
    return vec3 (S * (1.0 - C) + S * C * d, C * (1.0 - S) + C * S * (1.0 - d), exp (-e * e) * C * S * ripple);
}

vec3 tintAt (float u, vec3 pearl)
{
    vec3 m = strandMasks (u);
    vec3 c = mix (mix (flowColour (u), pearl, m.x), vec3 (0.015), m.y);
    return c + m.z * vec3 (1.0, 0.95, 0.8);
}

// Glass: diffuse body, a procedural studio window reflected in it, a glint, a Fresnel rim
// (1 - n.z)^3 and spectral caustics. n faces the viewer (z up), screen y runs down.
vec3 shadeGlass (vec3 n, vec3 body, float bodyWeight)
{
    vec3 r = vec3 (2.0 * n.z * n.x, 2.0 * n.z * n.y, 2.0 * n.z * n.z - 1.0);
    vec3 light = normalize (vec3 (-0.45, -0.7, 0.55));
    float fresnel = pow (1.0 - clamp (n.z, 0.0, 1.0), 3.0);
    float diffuse = max (dot (n, light), 0.0);
    float window = smoothstep (0.12, 0.3, -r.y) * smoothstep (0.8, 0.5, abs (r.x + 0.3))
                   * (0.75 + 0.25 * step (0.0, sin (r.x * 22.0)));
    float glint = pow (max (dot (r, light), 0.0), 60.0);
    vec3 caustic = hsvToRgb (fract (n.x * 0.35 - n.y * 0.25 + clockTime * 0.055), 0.55, 1.0);
    // Refraction through glass of index 1.46 bends the body towards the rim.
    float bend = 1.0 - 0.32 * (1.0 - n.z) / 1.46;
    return body * bodyWeight * (0.38 + 0.62 * diffuse) * bend + window * (0.32 + 0.5 * fresnel) + glint * 0.85
           + caustic * fresnel * 0.22;
}

void over (inout vec4 result, vec4 layer)
{
    result = layer + result * (1.0 - layer.a);
}

void orderPair (inout vec4 colourA, inout float depthA, inout vec4 colourB, inout float depthB)
{
    if (depthA > depthB)
    {
        vec4 c = colourA;
        colourA = colourB;
        colourB = c;
        float d = depthA;
        depthA = depthB;
        depthB = d;
    }
}

void main()
{
    float W = field.z;
    float H = field.w;
    vec2 d = (pixelPos + screenBounds.xy - field.xy) / pixelScale;

    // Back through the pointer lens (fixed-point steps), then the zoom about the centre line.
    vec2 lensCentre = cursorLight.xy;
    vec2 delta = d - lensCentre;
    vec2 un = delta;
    for (int i = 0; i < 5; ++i)
        un = delta / (1.0 + 0.24 * camera.w * exp (-dot (un, un) / 22500.0));
    vec2 centre = vec2 (0.5 * W, 0.5 * H);
    vec2 p = (lensCentre + un - centre) / camera.y + vec2 (camera.x, centre.y);

    if (p.y < -44.0 || p.y > H + 44.0 || p.x < -44.0 || p.x > W + 44.0)
    {
        gl_FragColor = vec4 (0.0);
        return;
    }

    float aa = 0.85 / max (pixelScale * camera.y, 0.1);
    vec2 cursor = (lensCentre - centre) / camera.y + vec2 (camera.x, centre.y);
    vec2 cg = (p - cursor) / vec2 (120.0, 90.0);
    float cursorGlow = exp (-dot (cg, cg)) * cursorLight.z * (1.0 - values[0]);

    float u = clamp (p.x / W, 0.0, 1.0);
    vec3 iris = flowColour (fract (clockTime * 0.055));
    vec3 pearl = mix (vec3 (0.97), iris, 0.1);
    vec3 masks = strandMasks (u);
    vec3 tint = tintAt (u, pearl);

    // The two strands: the nearest point by three projection steps from u, a glass tube whose
    // radius swells with the neighbouring rungs' values.
    vec4 tubeColour[2];
    float tubeDepth[2];
    float nearest = 1.0e6;
    for (int s = 0; s < 2; ++s)
    {
        float offset = float (s) * 101.0;
        float t = u;
        vec3 tangent;
        vec3 q;
        for (int i = 0; i < 3; ++i)
        {
            q = strandPoint (offset, t, tangent);
            t = clamp (t + dot (p - q.xy, tangent.xy) / max (dot (tangent.xy, tangent.xy), 1.0e-3), 0.0, 1.0);
        }
        q = strandPoint (offset, t, tangent);
        float k = t * 13.0 - 0.5;
        float j0 = floor (k);
        float f0 = k - j0;
        float strength = 0.0;
        if (j0 >= 0.0)
        {
            float v = values[int (j0)];
            strength += exp (-1.7 * f0 * f0) * v * v;
        }
        if (j0 + 1.0 <= 12.0)
        {
            float v = values[int (j0 + 1.0)];
            strength += exp (-1.7 * (f0 - 1.0) * (f0 - 1.0)) * v * v;
        }
        float radius = 2.15 + 0.5 * strength;
        vec2 offsetFromAxis = p - q.xy;
        float dist = length (offsetFromAxis);
        nearest = min (nearest, dist);
        float cover = 1.0 - smoothstep (radius - aa, radius + aa, dist);
        vec2 n2 = offsetFromAxis / radius;
        vec3 n = vec3 (n2, sqrt (max (0.0, 1.0 - dot (n2, n2))));
        vec3 body = mix (tint, vec3 (1.0), 0.25 * cursorGlow);
        vec3 colour = shadeGlass (n, body, 1.0);
        // A bounce light under the tube.
        colour += tint * 0.18 * smoothstep (0.0, 1.0, n.y) * (1.0 - masks.y);
        float alpha = cover * (0.8 + 0.2 * pow (1.0 - n.z, 3.0));
        tubeColour[s] = vec4 (colour * alpha, alpha);
        tubeDepth[s] = q.z + n.z * radius;
    }

    // The rungs near this column: a rod filled from strand 0 up to the rung's value, clear glass
    // beyond, and the handle at the value.
    vec4 rodColour = vec4 (0.0);
    float rodDepth = -100.0;
    vec4 knobColour = vec4 (0.0);
    float knobDepth = -100.0;
    float darkHalo = 0.0;
    float nearestRung = clamp (floor (u * 13.0), 0.0, 12.0);
    for (int i = -1; i <= 1; ++i)
    {
        float jf = nearestRung + float (i);
        if (jf < 0.0 || jf > 12.0)
            continue;
        int j = int (jf);
        float v = values[j];
        float uj = (jf + 0.5) / 13.0;
        vec3 unused;
        vec3 a = strandPoint (0.0, uj, unused);
        vec3 b = strandPoint (101.0, uj, unused);
        vec2 ab = b.xy - a.xy;
        float h = clamp (dot (p - a.xy, ab) / max (dot (ab, ab), 1.0e-4), 0.0, 1.0);
        vec2 fromRod = p - a.xy - h * ab;
        float rodDist = length (fromRod);
        float rodCover = 1.0 - smoothstep (2.0 - aa, 2.0 + aa, rodDist);
        vec3 rungTint = jf < 0.5 ? vec3 (0.02) : jf > 11.5 ? vec3 (0.96) : tintAt (uj, pearl);
        vec3 knobCentre = mix (a, b, v);

        if (rodCover > 0.001)
        {
            vec2 across = vec2 (-ab.y, ab.x) / max (length (ab), 1.0e-4);
            vec2 n2 = across * (dot (fromRod, across) / 2.0);
            vec3 n = vec3 (n2, sqrt (max (0.0, 1.0 - dot (n2, n2))));
            vec4 c;
            if (h <= v)
            {
                vec3 colour = shadeGlass (n, rungTint * (1.0 + 0.6 * cursorGlow), 1.0);
                c = vec4 (colour, 1.0) * rodCover * 0.92;
            }
            else
            {
                vec3 colour = shadeGlass (n, background, 0.4);
                float alpha = rodCover * (0.16 + 0.5 * pow (1.0 - n.z, 3.0));
                c = vec4 (colour * alpha, alpha);
            }
            float depth = mix (a.z, b.z, h) + 2.0 * n.z;
            if (c.a > rodColour.a + 0.001)
            {
                rodColour = c;
                rodDepth = depth;
            }
        }

        float knobRadius = (j == 0 || j == 12) ? 8.2 : 5.6;
        vec2 fromKnob = p - knobCentre.xy;
        float knobDist = length (fromKnob);
        if (j == 0)
        {
            // COLLAPSE: a black handle in a dark, wobbling halo.
            float angle = atan (fromKnob.y, fromKnob.x);
            float wobble = knobRadius + 7.0 + 2.5 * sin (5.0 * angle + 3.1 * clockTime) * (0.3 + v);
            darkHalo = max (darkHalo, exp (-pow (max (knobDist - knobRadius, 0.0) / wobble, 2.0)) * (0.25 + 0.6 * v) * step (knobRadius - aa, knobDist));
        }
        float knobCover = 1.0 - smoothstep (knobRadius - aa, knobRadius + aa, knobDist);
        if (knobCover > 0.001)
        {
            vec2 n2 = fromKnob / knobRadius;
            vec3 n = vec3 (n2, sqrt (max (0.0, 1.0 - dot (n2, n2))));
            vec3 body;
            if (j == 0)
            {
                body = vec3 (0.02);
            }
            else if (j == 12)
            {
                float charge = 0.08 + 0.92 * v * v;
                float rings = 0.5 + 0.5 * sin (knobDist * 2.4 - clockTime * 3.0);
                body = mix (vec3 (0.95), hsvToRgb (fract (knobDist * 0.09 + clockTime * 0.1), 0.55, 1.0), 0.35 * rings * charge);
            }
            else
            {
                body = mix (rungTint, vec3 (1.0), 0.3 * cursorGlow);
            }
            vec3 colour = shadeGlass (n, body, 1.0);
            vec4 c = vec4 (colour, 1.0) * knobCover;
            float depth = knobCentre.z + knobRadius * n.z;
            if (c.a > knobColour.a + 0.001 || (c.a > 0.001 && depth > knobDepth))
            {
                knobColour = c;
                knobDepth = depth;
            }
        }
    }

    // Back to front: the four nearest surfaces.
    vec4 c0 = tubeColour[0];
    float z0 = tubeDepth[0];
    vec4 c1 = tubeColour[1];
    float z1 = tubeDepth[1];
    vec4 c2 = rodColour;
    float z2 = rodDepth;
    vec4 c3 = knobColour;
    float z3 = knobDepth;
    orderPair (c0, z0, c1, z1);
    orderPair (c2, z2, c3, z3);
    orderPair (c0, z0, c2, z2);
    orderPair (c1, z1, c3, z3);
    orderPair (c1, z1, c2, z2);
    vec4 body = vec4 (0.0);
    over (body, c0);
    over (body, c1);
    over (body, c2);
    over (body, c3);

    // Halo within 40 units of the strands: dark where COLLAPSE holds them, a glow in the flow
    // colour elsewhere, stronger under the cursor. Limited so the panel's glass stays readable.
    float reach = clamp (1.0 - nearest / 40.0, 0.0, 1.0);
    float aura = min (0.7, max (masks.y * 0.55 * reach * reach, darkHalo));
    float glow = min (0.2, (0.06 + 0.14 * cursorGlow) * reach * reach * (1.0 - masks.y));
    vec3 glowColour = mix (tint, (vec3 (1.0) - background) * 0.5 + tint * 0.5, 0.35);
    vec4 under = vec4 (glowColour * glow, glow);
    over (under, vec4 (0.0, 0.0, 0.0, aura * (1.0 - body.a)));
    vec4 result = body + under * (1.0 - body.a);
    result.a = clamp (result.a, 0.0, 1.0);
    result.rgb = clamp (result.rgb, vec3 (0.0), vec3 (result.a));
    gl_FragColor = result * pixelAlpha;
}
