/*
 * Serialises the presets, instruments and samples held by the builder into the bytes of a
 * SoundFont 2 file, so that tests can make small banks, including broken ones. Tables are first
 * built as flat byte vectors, then wrapped from the inside out, since a chunk's size precedes its
 * body. Presets and instruments share one routine because their tables differ only in header
 * layout and in the generator that names a target. Replacements and removals act on the finished
 * tables, so the builder's own records stay unchanged.
 */
#include "sf2_builder.h"

#include <algorithm>
#include <fstream>

#include "base/byte_io.h"

namespace kervo::testing {

namespace {

// Pads with zeros to exactly 20 bytes; a name of 20 or more characters is cut there and has no
// terminating zero.
void name20(std::vector<uint8_t>& out, const std::string& name) {
    for (std::size_t i = 0; i < 20; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}
// The stored size leaves out the pad byte that keeps the next chunk on an even offset: a 5-byte
// body is stored as size 5 and takes 6 bytes.
void chunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& body) {
    out.insert(out.end(), id.begin(), id.end());
    put_le32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) out.push_back(0);
}
std::vector<uint8_t> list(const std::string& type, const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), chunks.begin(), chunks.end());
    std::vector<uint8_t> out;
    chunk(out, "LIST", body);
    return out;
}

}  // namespace

std::vector<uint8_t> Sf2Builder::bytes() const {
    std::vector<uint8_t> info;
    chunk(info, "ifil", {2, 0, 1, 0});
    std::vector<uint8_t> text(name_.begin(), name_.end());
    text.push_back(0);
    chunk(info, "INAM", text);

    std::vector<uint8_t> smpl;
    for (int16_t f : frames_) put_le16(smpl, static_cast<uint16_t>(f));
    std::vector<uint8_t> sdta;
    if (std::find(removed_.begin(), removed_.end(), "smpl") == removed_.end()) chunk(sdta, "smpl", smpl);

    // Headers, bags and generators of one level; `terminal` is the generator that
    // names a zone's target.
    const auto level = [](const std::vector<Set>& sets, uint16_t terminal, bool presets, std::vector<uint8_t>& headers,
                          std::vector<uint8_t>& bags, std::vector<uint8_t>& gens) {
        // Both counters run on across all sets, since headers index into the whole bag table and
        // bags into the whole generator table.
        uint32_t bag = 0, generator = 0;
        const auto header = [&](const std::string& name, uint16_t program, uint16_t bank) {
            name20(headers, name);
            if (presets) {
                put_le16(headers, program);
                put_le16(headers, bank);
            }
            put_le16(headers, bag);
            if (presets) {
                put_le32(headers, 0);
                put_le32(headers, 0);
                put_le32(headers, 0);
            }
        };
        for (const Set& set : sets) {
            header(set.name, set.program, set.bank);
            // Surplus zones come first and get no target: with 3 zones and 2 targets, zone 0 is
            // global and zones 1 and 2 take targets 0 and 1.
            const std::size_t globals = set.zones.size() > set.targets.size() ? set.zones.size() - set.targets.size() : 0;
            for (std::size_t z = 0; z < set.zones.size(); ++z) {
                put_le16(bags, generator);
                put_le16(bags, 0);
                ++bag;
                for (const Gen& g : set.zones[z]) {
                    put_le16(gens, g.oper);
                    put_le16(gens, g.amount);
                    ++generator;
                }
                // The target goes after the zone's other generators, as the format requires it to
                // be last.
                if (z >= globals) {
                    put_le16(gens, terminal);
                    put_le16(gens, static_cast<uint16_t>(set.targets[z - globals]));
                    ++generator;
                }
            }
        }
        // The closing records hold the final counts, because a record's range ends where the next
        // one's begins.
        header(presets ? "EOP" : "EOI", 0, 0);
        put_le16(bags, generator);
        put_le16(bags, 0);
        put_le32(gens, 0);
    };
    std::map<std::string, std::vector<uint8_t>> pdta;
    level(presets_, kit::kInstrument, true, pdta["phdr"], pdta["pbag"], pdta["pgen"]);
    level(instruments_, kit::kSampleId, false, pdta["inst"], pdta["ibag"], pdta["igen"]);
    pdta["pmod"] = std::vector<uint8_t>(10, 0);
    pdta["imod"] = std::vector<uint8_t>(10, 0);
    std::vector<uint8_t>& shdr = pdta["shdr"];
    for (const Sample& s : samples_) {
        name20(shdr, s.name);
        for (uint32_t v : {s.start, s.end, s.start_loop, s.end_loop, s.rate}) put_le32(shdr, v);
        shdr.push_back(s.pitch);
        // Two's complement in one byte: -5 becomes 0xFB.
        shdr.push_back(static_cast<uint8_t>(s.correction));
        put_le16(shdr, 0);
        put_le16(shdr, s.type);
    }
    name20(shdr, "EOS");
    shdr.insert(shdr.end(), 26, 0);
    // Removal follows replacement, so an id in both is left out.
    for (const auto& [id, bytes] : replaced_) pdta[id] = bytes;
    for (const auto& id : removed_) pdta.erase(id);

    std::vector<uint8_t> pdta_chunks;
    // The format fixes this order; iterating the map would give an alphabetical one.
    for (const char* id : {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"})
        if (pdta.count(id) != 0) chunk(pdta_chunks, id, pdta.at(id));

    std::vector<uint8_t> body{'s', 'f', 'b', 'k'};
    for (const auto& part : {list("INFO", info), list("sdta", sdta), list("pdta", pdta_chunks)})
        body.insert(body.end(), part.begin(), part.end());
    std::vector<uint8_t> out;
    chunk(out, "RIFF", body);
    return out;
}

std::string Sf2Builder::write(const std::string& path) const {
    const std::vector<uint8_t> data = bytes();
    // The temporary stream closes at the end of this statement, so the data is flushed before the
    // path is returned for reading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return path;
}

}  // namespace kervo::testing
