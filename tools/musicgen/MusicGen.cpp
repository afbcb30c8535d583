// Writes a music-like test signal as a 16-bit stereo WAV file: notes of a scale at random lengths
// over a bass line and a short noise beat, all chosen by a seed. Different seeds give songs whose
// fingerprints differ as much as real songs do (pure tones, by contrast, fingerprint alike).
//
//   lumoreco-musicgen --seed N --seconds S --out FILE.wav [--rate HZ]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
    uint32_t seed = 1;
    double seconds = 40.0;
    int rate = 44100;
    std::string out;
};

// Arguments are read in key/value pairs and a repeated key keeps its last value. Text that is not
// a number parses as 0, which the final check rejects for seconds and rate but which is a usable
// seed.
bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--seed")
            o->seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (key == "--seconds")
            o->seconds = std::strtod(value, nullptr);
        else if (key == "--rate")
            o->rate = std::atoi(value);
        else if (key == "--out")
            o->out = value;
        else
            return false;
    }
    // The upper limits also keep the WAV sizes within 32 bits: 3600 s at 192000 Hz with 4 bytes
    // per frame is 2,764,800,000 bytes.
    return !o->out.empty() && o->seconds > 0 && o->seconds < 3600 && o->rate >= 8000 && o->rate <= 192000;
}

// Writes the low byte first whatever the host byte order, so 44100 (0xAC44) in 4 bytes becomes 44
// AC 00 00. bytes must not exceed 4, or the shift would reach the width of v.
void PutLe(std::FILE* f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "usage: lumoreco-musicgen --seed N --seconds S --out FILE.wav [--rate HZ]\n");
        return 2;
    }
    // Every random choice draws from this one generator, so adding, removing or reordering draws
    // changes the song that a seed gives.
    std::mt19937 rng(o.seed);
    const double kPi = 3.14159265358979323846;
    // A minor pentatonic scale over two octaves, rooted somewhere in 180..330 Hz per song.
    std::uniform_real_distribution<double> rootDist(180.0, 330.0);
    const double root = rootDist(rng);
    const int steps[] = {0, 3, 5, 7, 10, 12, 15, 17, 19, 22};
    std::uniform_int_distribution<int> stepDist(0, 9);
    std::uniform_real_distribution<double> lenDist(0.12, 0.55);
    const double tempoBeat = std::uniform_real_distribution<double>(0.35, 0.6)(rng);

    const size_t frames = static_cast<size_t>(o.seconds * o.rate);
    // Both channels start at zero because each layer below adds to what is already there.
    std::vector<float> left(frames), right(frames);

    // Melody.
    for (double t = 0; t < o.seconds;) {
        const double len = lenDist(rng);
        // Steps are semitones above the root: step 12 gives 2^1, twice the root frequency.
        const double f = root * std::pow(2.0, steps[stepDist(rng)] / 12.0);
        const double pan = std::uniform_real_distribution<double>(0.3, 0.7)(rng);
        // A note ends at the sample where the next begins; the last one is cut at the buffer end.
        const size_t a = static_cast<size_t>(t * o.rate),
                     b = std::min(frames, static_cast<size_t>((t + len) * o.rate));
        for (size_t i = a; i < b; ++i) {
            const double u = static_cast<double>(i - a) / o.rate;
            // The rise takes 5 ms (u * 200 reaches 1), which avoids a click at the start, while
            // the exponential lets the note fade.
            const double env = std::exp(-3.0 * u) * std::min(1.0, u * 200.0);
            const double s = env * (0.5 * std::sin(2 * kPi * f * u) + 0.2 * std::sin(4 * kPi * f * u) +
                                    0.1 * std::sin(6 * kPi * f * u));
            left[i] += static_cast<float>(s * (1 - pan));
            right[i] += static_cast<float>(s * pan);
        }
        t += len;
    }
    // Bass, one note per four beats.
    for (double t = 0; t < o.seconds; t += 4 * tempoBeat) {
        // Two octaves below the root, with % 5 folding the index into the lower octave: index 7
        // becomes 2, a step of 5 semitones.
        const double f = root / 4 * std::pow(2.0, steps[stepDist(rng) % 5] / 12.0);
        const size_t a = static_cast<size_t>(t * o.rate),
                     b = std::min(frames, static_cast<size_t>((t + 4 * tempoBeat) * o.rate));
        for (size_t i = a; i < b; ++i) {
            const double u = static_cast<double>(i - a) / o.rate;
            const double s = 0.35 * std::sin(2 * kPi * f * u) * std::min(1.0, u * 50.0);
            left[i] += static_cast<float>(s);
            right[i] += static_cast<float>(s);
        }
    }
    // Noise beat.
    std::normal_distribution<double> noise(0.0, 1.0);
    for (double t = 0; t < o.seconds; t += tempoBeat) {
        const size_t a = static_cast<size_t>(t * o.rate),
                     b = std::min(frames, a + static_cast<size_t>(0.08 * o.rate));
        // The burst lasts 80 ms, less than the shortest beat of 0.35 s, so bursts never overlap.
        for (size_t i = a; i < b; ++i) {
            const double u = static_cast<double>(i - a) / o.rate;
            const double s = 0.25 * std::exp(-40.0 * u) * noise(rng);
            left[i] += static_cast<float>(s);
            right[i] += static_cast<float>(s);
        }
    }

    std::FILE* f = std::fopen(o.out.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "lumoreco-musicgen: cannot write %s\n", o.out.c_str());
        return 1;
    }
    const uint32_t dataBytes = static_cast<uint32_t>(frames * 4);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8-byte header: 36 more header bytes plus the samples.
    PutLe(f, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    PutLe(f, 16, 4);
    PutLe(f, 1, 2);  // PCM
    PutLe(f, 2, 2);  // stereo
    PutLe(f, static_cast<uint32_t>(o.rate), 4);
    // Bytes per second: 44100 Hz times 4 bytes per frame is 176400.
    PutLe(f, static_cast<uint32_t>(o.rate) * 4, 4);
    PutLe(f, 4, 2);
    PutLe(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    PutLe(f, dataBytes, 4);
    for (size_t i = 0; i < frames; ++i) {
        for (float v : {left[i], right[i]}) {
            // Gaussian noise has no upper bound, so the mix is scaled and then clamped before it
            // is narrowed to 16 bits. A mix value of 0.5 becomes 0.35, stored as 11468.
            const double c = std::max(-1.0, std::min(1.0, static_cast<double>(v) * 0.7));
            PutLe(f, static_cast<uint32_t>(static_cast<int16_t>(std::lround(c * 32767))) & 0xFFFF, 2);
        }
    }
    // Closing flushes buffered output, so a failure here must also reach the exit code.
    const bool ok = std::fclose(f) == 0;
    return ok ? 0 : 1;
}
