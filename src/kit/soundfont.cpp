/*
 * Reads a SoundFont 2 bank in two passes. The first walks the RIFF chunks, notes where the sample
 * frames lie and copies the pdta sub-chunks into memory; the second turns those copies into
 * presets, instruments and sample headers. The second waits for the whole walk because a header
 * can only be judged against the frame count from sdta, whichever list comes first in the file.
 * The frames themselves are fetched later from the file, through the offset and count kept in the
 * SoundFont.
 */
#include "kit/soundfont.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/byte_io.h"
#include "samples/riff.h"

namespace kervo::kit {

namespace {

// Record sizes in bytes of the pdta sub-chunks.
constexpr std::size_t kPresetHeaderBytes = 38;      // phdr
constexpr std::size_t kBagBytes = 4;                // pbag, ibag
constexpr std::size_t kGeneratorBytes = 4;          // pgen, igen
constexpr std::size_t kInstrumentHeaderBytes = 22;  // inst
constexpr std::size_t kSampleHeaderBytes = 46;      // shdr
constexpr std::size_t kNameBytes = 20;              // every record's name field
constexpr std::size_t kMaxInfoTextBytes = 256;
constexpr uint16_t kRomSample = 0x8000;  // sampleType bit: the data live in a ROM

// A chunk body by its absolute position in the file, so the offset can go straight to seek.
struct Span {
    uint64_t offset = 0;
    uint64_t size = 0;  // already cut to what the file holds
};

// A name that fills all 20 bytes has no terminating zero, so the field's width bounds the scan as
// well.
std::string record_name(const uint8_t* p) {
    std::size_t length = 0;
    while (length < kNameBytes && p[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// Serves one read: it gathers state in its fields and gives the font away at the end. It keeps
// references to the file, path and console, which must outlive it.
class Reader {
public:
    Reader(SampleFile& file, const std::string& path, const Console& console)
        : file_(file), path_(path), console_(console) {}

    SoundFont read() {
        uint8_t header[12];
        file_.seek(0);
        if (file_.read(header, sizeof header) != sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
            std::memcmp(header + 8, "sfbk", 4) != 0) {
            throw refuse("not a SoundFont 2 file");
        }
        // The RIFF size leaves out its own 8-byte header: a size of 1000 ends at byte 1008, or at
        // the file's end if that comes first. The sum is made in 64 bits so that a size near 2^32
        // can't wrap.
        const uint64_t end = std::min<uint64_t>(8 + uint64_t{get_le32(header + 4)}, file_.size());
        walk(12, end, [&](const char* id, Span body) {
            // A LIST body opens with a four-byte type. A shorter one is skipped, or the size less
            // 4 below would wrap to a huge value.
            if (std::memcmp(id, "LIST", 4) != 0 || body.size < 4) return;
            char type[4];
            file_.seek(body.offset);
            if (file_.read(reinterpret_cast<uint8_t*>(type), 4) != 4) return;
            const Span inner{body.offset + 4, body.size - 4};
            if (std::memcmp(type, "INFO", 4) == 0) read_info(inner);
            if (std::memcmp(type, "sdta", 4) == 0) read_sdta(inner);
            if (std::memcmp(type, "pdta", 4) == 0) read_pdta(inner);
        });
        // Both checks need the finished walk, and build() needs both to have passed.
        if (!have_samples_) throw refuse("no sample data (sdta smpl chunk)");
        if (pdta_.empty()) throw refuse("no preset data (pdta list)");
        build();
        // A member isn't moved implicitly on return; without the move the whole bank would be
        // copied.
        return std::move(font_);
    }

private:
    // Returns the error instead of throwing it, so that each caller's `throw` shows where control
    // leaves.
    Fatal refuse(const std::string& why) const { return console_.fatal(path_ + ": " + why); }

    // Calls `visit` for every chunk between `from` and `end`, bodies cut to `end`.
    template <typename Visit>
    void walk(uint64_t from, uint64_t end, Visit visit) {
        RiffChunks chunks(file_, from, end);
        while (const auto chunk = chunks.next()) {
            visit(chunk->id.data(), Span{chunk->body, std::min<uint64_t>(chunk->size, end - chunk->body)});
        }
    }

    void read_info(Span list) {
        walk(list.offset, list.offset + list.size, [&](const char* id, Span body) {
            if (std::memcmp(id, "INAM", 4) != 0) return;
            // The buffer starts at the capped chunk size, shrinks to the bytes really read and is
            // then cut at the first zero. Without a zero, find gives npos and substr keeps the
            // whole text.
            std::string text(static_cast<std::size_t>(std::min<uint64_t>(body.size, kMaxInfoTextBytes)), '\0');
            file_.seek(body.offset);
            text.resize(file_.read(reinterpret_cast<uint8_t*>(text.data()), text.size()));
            font_.name = text.substr(0, text.find('\0'));
        });
    }

    void read_sdta(Span list) {
        walk(list.offset, list.offset + list.size, [&](const char* id, Span body) {
            if (std::memcmp(id, "smpl", 4) != 0 || have_samples_) return;
            have_samples_ = true;
            // Only the position is kept. Since the body was cut to the file's end, the count below
            // covers frames that the file holds, and later range checks rely on it.
            font_.sample_data_offset = body.offset;
            // The frame count is below 2^31: a 32-bit chunk size counts bytes.
            font_.sample_data_frames = static_cast<uint32_t>(body.size / 2);
        });
    }

    void read_pdta(Span list) {
        walk(list.offset, list.offset + list.size, [&](const char* id, Span body) {
            std::string key(id, 4);
            if (pdta_.count(key) != 0) return;  // the first of each kind counts
            // Never larger than the file, which holds these bytes.
            std::vector<uint8_t> bytes(static_cast<std::size_t>(body.size));
            file_.seek(body.offset);
            // A short read leaves only the bytes that arrived, so the record counts can't include
            // unread filler.
            bytes.resize(file_.read(bytes.data(), bytes.size()));
            pdta_[key] = std::move(bytes);
        });
    }

    // The records of a sub-chunk: its bytes and how many whole records they hold.
    struct Records {
        // Points into a vector held by pdta_, so it stays valid only while that map entry is left
        // alone, as it is during build().
        const uint8_t* data = nullptr;
        std::size_t count = 0;
        const uint8_t* at(std::size_t i, std::size_t size) const { return data + i * size; }
    };
    // A missing chunk is refused, while one that is present but empty gives a count of 0. Division
    // drops a partial record at the end: 10 bytes of 4-byte bags make 2 records.
    Records records(const char* id, std::size_t size) const {
        const auto found = pdta_.find(id);
        if (found == pdta_.end()) throw refuse(std::string("no ") + id + " chunk");
        return Records{found->second.data(), found->second.size() / size};
    }

    // Fills sets from header records: record i's zones are its bags up to the
    // next record's first bag; the last record only ends the one before it.
    template <typename Set>
    void zones_of(std::vector<Set>& sets, const std::vector<uint16_t>& first_bags, const Records& bags,
                  const Records& generators, Generator terminal) {
        for (std::size_t i = 0; i + 1 < first_bags.size() && i < sets.size(); ++i) {
            // The last bag only closes the one before it, since the loop reads bag b + 1. With 5
            // bags, b goes no higher than 3. An index that runs backwards gives an empty range.
            const std::size_t bag_end = std::min<std::size_t>(first_bags[i + 1], bags.count == 0 ? 0 : bags.count - 1);
            for (std::size_t b = first_bags[i]; b < bag_end; ++b) {
                const std::size_t gen_first = get_le16(bags.at(b, kBagBytes));
                // A bag's generators run up to the next bag's first one, cut to the records
                // present.
                const std::size_t gen_end = std::min<std::size_t>(get_le16(bags.at(b + 1, kBagBytes)), generators.count);
                Zone zone;
                for (std::size_t g = gen_first; g < gen_end; ++g) {
                    const uint8_t* p = generators.at(g, kGeneratorBytes);
                    const uint16_t oper = get_le16(p);
                    // Operators from 61 up have no slot in the array and are dropped. If an
                    // operator occurs twice in a zone, the later amount replaces the earlier.
                    if (oper < kGeneratorCount) zone.generators[oper] = get_le16(p + 2);
                }
                // Every zone stored in `zones` therefore has its terminal generator, the
                // instrument or sample index, and zones.cpp dereferences it without a test.
                if (zone.get(terminal)) {
                    sets[i].zones.push_back(zone);
                } else if (b == first_bags[i]) {
                    sets[i].global = zone;  // only the first zone may be global; others are ignored
                }
            }
        }
    }

    void build() {
        const Records phdr = records("phdr", kPresetHeaderBytes);
        const Records pbag = records("pbag", kBagBytes);
        const Records pgen = records("pgen", kGeneratorBytes);
        const Records inst = records("inst", kInstrumentHeaderBytes);
        const Records ibag = records("ibag", kBagBytes);
        const Records igen = records("igen", kGeneratorBytes);
        const Records shdr = records("shdr", kSampleHeaderBytes);

        // Gets one entry more than there are presets, because the terminal record's bag index ends
        // the last preset. First bags 0, 2, 5 give two presets, with bags 0 to 1 and 2 to 4.
        std::vector<uint16_t> first_bags;
        for (std::size_t i = 0; i < phdr.count; ++i) {
            const uint8_t* p = phdr.at(i, kPresetHeaderBytes);
            first_bags.push_back(get_le16(p + 24));
            if (i + 1 == phdr.count) break;  // the terminal record ("EOP")
            Preset preset;
            preset.name = record_name(p);
            preset.program = get_le16(p + 20);
            preset.bank = get_le16(p + 22);
            font_.presets.push_back(std::move(preset));
        }
        zones_of(font_.presets, first_bags, pbag, pgen, kInstrument);

        // zones_of pairs these entries with sets by position, so the presets' entries must go
        // before the instruments' are added.
        first_bags.clear();
        for (std::size_t i = 0; i < inst.count; ++i) {
            const uint8_t* p = inst.at(i, kInstrumentHeaderBytes);
            first_bags.push_back(get_le16(p + 20));
            if (i + 1 == inst.count) break;  // "EOI"
            ZoneSet instrument;
            instrument.name = record_name(p);
            font_.instruments.push_back(std::move(instrument));
        }
        zones_of(font_.instruments, first_bags, ibag, igen, kSampleId);

        // Written as i + 1 < count so that an empty chunk makes no pass; count - 1 would wrap.
        for (std::size_t i = 0; i + 1 < shdr.count; ++i) {  // the last is "EOS"
            const uint8_t* p = shdr.at(i, kSampleHeaderBytes);
            SampleHeader s;
            s.name = record_name(p);
            s.start = get_le32(p + 20);
            s.end = get_le32(p + 24);
            s.start_loop = get_le32(p + 28);
            s.end_loop = get_le32(p + 32);
            s.sample_rate = get_le32(p + 36);
            s.original_pitch = p[40];
            s.pitch_correction = static_cast<int8_t>(p[41]);  // a signed byte
            s.sample_link = get_le16(p + 42);
            s.sample_type = get_le16(p + 44);
            // Loop points aren't tested here; played_zone checks them after adding the zone's
            // offsets.
            s.usable = s.start < s.end && s.end <= font_.sample_data_frames && s.sample_rate > 0 &&
                       (s.sample_type & kRomSample) == 0;
            // Unusable headers are stored too, because zones refer to samples by their position in
            // this list.
            font_.samples.push_back(std::move(s));
        }
    }

    SampleFile& file_;
    const std::string& path_;
    const Console& console_;
    SoundFont font_;
    bool have_samples_ = false;
    std::map<std::string, std::vector<uint8_t>> pdta_;
};

}  // namespace

SoundFont read_soundfont(SampleFile& file, const std::string& path, const Console& console) {
    return Reader(file, path, console).read();
}

const Preset* find_preset(const SoundFont& font, uint16_t bank, uint16_t program) {
    for (const Preset& preset : font.presets)
        if (preset.bank == bank && preset.program == program) return &preset;
    return nullptr;
}

// The result has exactly `count` frames, zeroed at the start, so whatever can't be read stays
// silent.
std::vector<int16_t> read_sample_frames(SampleFile& file, const SoundFont& font, uint32_t first, uint32_t count) {
    std::vector<int16_t> frames(count, 0);
    if (first >= font.sample_data_frames) return frames;
    // Subtracting after the test above avoids first + count, which could overflow 32 bits. With
    // 1000 frames in the file, first 900 and count 300 leave 100 to read.
    const uint32_t available = std::min(count, font.sample_data_frames - first);
    std::vector<uint8_t> bytes(std::size_t{available} * 2);
    file.seek(font.sample_data_offset + uint64_t{first} * 2);
    // Halving drops an odd byte at the end of a short read.
    const std::size_t got = file.read(bytes.data(), bytes.size()) / 2;
    for (std::size_t i = 0; i < got; ++i) frames[i] = static_cast<int16_t>(get_le16(&bytes[i * 2]));
    return frames;
}

}  // namespace kervo::kit
