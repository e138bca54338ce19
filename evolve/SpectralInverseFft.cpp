/*
 * Runs a 2,048-point inverse complex transform of a real spectrum from one shared twiddle table
 * and factor list. get() builds the object once. performRealOnlyInverse fills in the upper half of
 * the spectrum, then calls perform, which recurses through the factors down to single samples and
 * applies butterfly4 or butterfly2 to each level's output on the way back up. Its result is then
 * scaled by 1/size and split into d.
 */
#include "evolve/SpectralInverseFft.h"
#include "core/Maths.h"

#include <cmath>
#include <memory>

// Every expression below keeps the framework's order of operations and its types (float
// complex products, the same twiddle formulas in double): change none of them, or the voices'
// output stops being bit-identical (SpectralInverseFft.MatchesTheFrameworkBitForBit).

const SpectralInverseFft& SpectralInverseFft::get()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together; later calls only read it.
    static const std::unique_ptr<const SpectralInverseFft> shared (new SpectralInverseFft());
    return *shared;
}

SpectralInverseFft::SpectralInverseFft()
{
    using kestrimon::maths::pi;
    // Positive phase gives the inverse rotation e^(+i·2πk/N).
    const double inverseFactor = 2.0 * pi / (double) size;
    for (int i = 0; i < size / 4; ++i)
    {
        const double phase = i * inverseFactor;
        twiddles[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
    }
    // The second quarter is the first turned by 90°: (−sin, cos) of phase i − N/4 equals (cos,
    // sin) of phase i.
    for (int i = size / 4; i < size / 2; ++i)
    {
        const auto other = twiddles[(size_t) (i - size / 4)];
        twiddles[(size_t) i] = { -other.imag(), other.real() };
    }
    twiddles[size / 2] = { -1.0f, 0.0f };
    // The upper half mirrors the lower as conjugates, e.g. i = 1536 takes conj(twiddles[512]).
    for (int i = size / 2; i < size; ++i)
        twiddles[(size_t) i] = std::conj (twiddles[(size_t) (size / 2 - (i - size / 2))]);

    // Radix 4 while it divides, then 2 (size is a power of two).
    int n = size;
    for (auto& factor : factors)
    {
        // For 2,048 this gives (4,512), (4,128), (4,32), (4,8), (4,2), (2,1); every later entry
        // stays (1,1).
        const int divisor = n % 4 == 0 ? 4 : (n % 2 == 0 ? 2 : 1);
        n /= divisor;
        factor = { divisor, n };
    }
}

void SpectralInverseFft::performRealOnlyInverse (float* d) const noexcept
{
    auto* input = reinterpret_cast<Complex*> (d);
    // Mirroring bins as conjugates makes the complex result real. The writes reach floats up to
    // 2·size, the working space.
    for (int i = size >> 1; i < size; ++i)
        input[i] = std::conj (input[size - i]);

    std::array<Complex, size> scratch;
    perform (input, scratch.data(), 1, 1, factors);
    const float scaleFactor = 1.0f / (float) size;
    for (auto& value : scratch)
        value *= scaleFactor;

    for (int i = 0; i < size; ++i)
    {
        d[i] = scratch[(size_t) i].real();
        // The imaginary parts land in the working half; only d[0..size) is the output.
        d[i + size] = scratch[(size_t) i].imag();
    }
}

void SpectralInverseFft::perform (const Complex* input, Complex* output, int stride, int strideIn,
                                  const Factor* facs) const noexcept
{
    const auto factor = *facs++;
    auto* const originalOutput = output;
    const auto* const outputEnd = output + factor.radix * factor.length;

    if (stride == 1)
    {
        // Top level: recurse into each of the radix interleaved subsequences, each into its own
        // block of length outputs.
        for (int i = 0; i < factor.radix; ++i)
            perform (input + stride * strideIn * i, output + i * factor.length, stride * factor.radix, strideIn, facs);
    }
    else if (factor.length == 1)
    {
        // Leaf: gather radix samples spaced stride·strideIn apart.
        do
        {
            *output++ = *input;
            input += stride * strideIn;
        }
        while (output < outputEnd);
    }
    else
    {
        do
        {
            perform (input, output, stride * factor.radix, strideIn, facs);
            input += stride * strideIn;
            output += factor.length;
        }
        while (output < outputEnd);
    }

    // Radix 1 (never reached at this size) would leave the data as it is.
    if (factor.radix == 4)
        butterfly4 (originalOutput, stride, factor.length);
    else if (factor.radix == 2)
        butterfly2 (originalOutput, stride, factor.length);
}

void SpectralInverseFft::butterfly2 (Complex* data, const int stride, const int length) const noexcept
{
    auto* dataEnd = data + length;
    const auto* tw = twiddles.data();

    // Pairs data[i] with data[i + length], stepping the twiddle by stride through the full table.
    for (int i = length; --i >= 0;)
    {
        auto s = *dataEnd;
        s *= (*tw);
        tw += stride;
        *dataEnd++ = *data - s;
        *data++ += s;
    }
}

void SpectralInverseFft::butterfly4 (Complex* data, const int stride, const int length) const noexcept
{
    const auto lengthX2 = length * 2;
    const auto lengthX3 = length * 3;
    const auto strideX2 = stride * 2;
    const auto strideX3 = stride * 3;

    const auto* twiddle1 = twiddles.data();
    const auto* twiddle2 = twiddle1;
    const auto* twiddle3 = twiddle1;

    for (int i = length; --i >= 0;)
    {
        const auto s0 = data[length] * *twiddle1;
        const auto s1 = data[lengthX2] * *twiddle2;
        const auto s2 = data[lengthX3] * *twiddle3;
        auto s3 = s0;
        s3 += s2;
        auto s4 = s0;
        s4 -= s2;
        auto s5 = *data;
        s5 -= s1;

        *data += s1;
        data[lengthX2] = *data;
        data[lengthX2] -= s3;
        twiddle1 += stride;
        twiddle2 += strideX2;
        twiddle3 += strideX3;
        *data += s3;

        // s5 ± i·s4: the inverse direction's rotation by +i for output 1 and −i for output 3.
        data[length] = { s5.real() - s4.imag(), s5.imag() + s4.real() };
        data[lengthX3] = { s5.real() + s4.imag(), s5.imag() - s4.real() };

        ++data;
    }
}
