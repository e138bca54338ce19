// Freeze panel focus lens: one separable pass of a 37-tap Gaussian whose width grows with the
// distance from the pointer's column, so the strand stays sharp where the user looks.
// Written for the framework's custom-shader wrapper (pixelPos, pixelAlpha), GLSL 1.10.

uniform sampler2D sourceImage;
uniform vec4 sourceField;     // source origin in target pixels, source width and height
uniform vec2 sourceSize;
uniform vec2 textureFraction; // of the source frame buffer's allocated texture
uniform vec2 axis;            // (1, 0) first pass, (0, 1) second
uniform vec4 focusField;      // sharp column (source px), defocus start, defocus end, amount
uniform vec4 visibleField;    // the panel inside the source: x, y, width, height (px)
uniform float opticalScale;   // target pixels per panel unit
uniform float grade;          // saturation lift where defocused (second pass)
uniform float edgeFeather;    // rounded fade of the panel's edges (second pass)
uniform vec4 screenBounds;

void main()
{
    vec2 source = pixelPos + screenBounds.xy - sourceField.xy;
    vec2 uv = source / sourceSize;
    float column = uv.x * sourceField.z;
    float defocus = smoothstep (focusField.y, focusField.z, abs (column - focusField.x)) * focusField.w;
    float sigma = max (0.05, 12.5 * defocus * opticalScale);

    vec2 lo = 0.5 / sourceSize;
    vec2 hi = vec2 (1.0) - lo;
    vec4 sum = vec4 (0.0);
    float total = 0.0;
    for (int i = -18; i <= 18; ++i)
    {
        float t = float (i);
        float w = exp (-t * t / 72.0);
        vec2 q = clamp (uv + axis * (t * sigma / 6.0) / sourceSize, lo, hi);
        sum += w * texture2D (sourceImage, vec2 (q.x, 1.0 - q.y) * textureFraction);
        total += w;
    }
    vec4 c = sum / total;

    float luma = dot (c.rgb, vec3 (0.2126, 0.7152, 0.0722));
    c.rgb = mix (vec3 (luma), c.rgb, 1.0 + grade * defocus * 0.28);

    // Rounded-rectangle fade of radius 24 units over 24 units, and a fade over 44 units at the
    // left and right edges, in the panel's own rectangle.
    vec2 v = source - visibleField.xy;
    float radius = 24.0 * opticalScale;
    vec2 halfSize = 0.5 * visibleField.zw;
    vec2 q = abs (v - halfSize) - (halfSize - vec2 (radius));
    float outside = length (max (q, 0.0)) + min (max (q.x, q.y), 0.0) - radius;
    float rounded = clamp (-outside / (24.0 * opticalScale), 0.0, 1.0);
    float sides = smoothstep (0.0, 44.0 * opticalScale, v.x) * smoothstep (0.0, 44.0 * opticalScale, visibleField.z - v.x);
    float fade = mix (1.0, rounded * sides, edgeFeather);

    c.a = clamp (c.a, 0.0, 1.0);
    c.rgb = clamp (c.rgb, vec3 (0.0), vec3 (c.a));
    gl_FragColor = c * fade * pixelAlpha;
}
