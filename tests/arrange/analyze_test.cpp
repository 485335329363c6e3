/*
 * Checks what analyze_timeline does to a song: MIDI notes become module pitches or dropped notes,
 * instruments get sample slots or keymap instruments, and ticks become rows. A test fills the
 * fixture's configuration first, then adds notes, then calls analyze(), and afterwards reads the
 * same event pointers, since the analysis rewrites rows and events in place. The tests with modfmt
 * set to 3 look at slots.instruments, the others at slots.slots. Configuration, settings and slot
 * table outlive fresh_timeline(), so a test that loops over cases sets what it varies on each
 * pass. A few tests call fit_pitch, reset_sample_slots or name_slot directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "arrange/analyze.h"
#include "support/test_support.h"

namespace kervo {
namespace {

// A hand-built configuration and timeline: instruments live in a deque so that
// the lists can point at them, and each note is one event on a row of its own
// unless the test says otherwise.
class Analysis : public ::testing::Test {
protected:
    // The pointer stays valid for the whole test, as growing a deque at its end moves none of its
    // elements. base_note is the MIDI note that plays the sample at pitch 60; drum_pitch counts
    // only when the instrument is reached through a drum key.
    Instrument* instrument(const std::string& name, int16_t base_note, int16_t drum_pitch = 60) {
        Instrument& made = instruments_.emplace_back();
        made.name = name;
        made.base_note = base_note;
        made.drum_pitch = drum_pitch;
        return &made;
    }

    // Sets the candidates of one program; ProgramMap::kDefault as the number sets the "def" list
    // that programs without a usable list fall back on. The order of the list matters, because it
    // settles ties between equally near samples.
    void program(int number, std::initializer_list<Instrument*> list) {
        config.programs.entries[static_cast<std::size_t>(number)] = std::make_shared<ProgramList>(list);
    }

    // Links the row at the tail whatever its tick, so the analysis meets rows in the order of
    // these calls; nothing here sorts them. last_ has to belong to the current timeline.
    TimelineRow* row(uint32_t tick) {
        TimelineRow* made = timeline.new_row();
        made->time = tick;
        if (last_ != nullptr) last_->next = made; else timeline.first = made;
        last_ = made;
        return made;
    }

    // add_event puts the event at the front of the row, so of several notes on one row the one
    // added last is met first. The duration is in MIDI ticks here and in rows after the analysis.
    NoteEvent* note(TimelineRow* on, int16_t midi_note, int8_t program_number, uint8_t velocity = 100,
                    uint32_t duration = 24) {
        NoteEvent* event = timeline.add_event(on);
        event->note = midi_note;
        event->program = program_number;
        event->velocity = velocity;
        event->duration = duration;
        return event;
    }
    // The tick is raised before it is used, so the first note lies at tick 24, the second at 48
    // and so on. That leaves tick 0 free for a row that a test makes itself.
    NoteEvent* note(int16_t midi_note, int8_t program_number, uint8_t velocity = 100) {
        return note(row(next_tick_ += 24), midi_note, program_number, velocity);
    }
    // Drum key k arrives as the one's complement of the key, with note 0.
    NoteEvent* drum(int key) { return note(0, static_cast<int8_t>(-1 - key)); }

    // The old timeline owns its rows and events, so event pointers taken before this call must not
    // be used after it. last_ has to be cleared with it, or the next row would be linked to one
    // that is gone. ticks_per_row also returns to 1, so a test that needs another width sets it
    // after this call.
    void fresh_timeline() {
        timeline = Timeline{};
        last_ = nullptr;
        next_tick_ = 0;
    }

    // The whole analysis; returns its count of out-of-range pitches, which
    // only the statistics line tells.
    uint32_t analyze() { return analyze(timeline); }
    // Turns the statistics on for the run, because the count is read back from the printed line,
    // and restores the setting afterwards. A test of the stats setting itself therefore has to
    // call analyze_timeline directly. The prefix is checked with EXPECT, as gtest's ASSERT macros
    // do not compile in a function that returns a value.
    uint32_t analyze(Timeline& which) {
        const int16_t stats = settings.stats;
        settings.stats = 1;
        testing::CapturedConsole captured;
        analyze_timeline(which, config, settings, module_traits(settings), slots, captured.console);
        settings.stats = stats;
        warnings = captured.err.str();
        const std::string line = captured.out.str();
        const std::string prefix = " Number of pitch conversions out of range: ";
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        return static_cast<uint32_t>(std::stoul(line.substr(prefix.size())));
    }

    // The name field is 22 bytes and a long name fills it without a terminator, so the length is
    // bounded by the field's size.
    std::string slot_name(int s) const {
        const auto& name = slots.slots[static_cast<std::size_t>(s)].name;
        return std::string(name.data(), strnlen(name.data(), name.size()));
    }

    Configuration config;
    Timeline timeline;
    RunSettings settings;
    // Passed to one analysis after another without being cleared here, so that anything left from
    // an earlier run would show in the results.
    SlotTable slots;
    std::string warnings;  // what the last analysis printed on standard error

private:
    std::deque<Instrument> instruments_;
    TimelineRow* last_ = nullptr;
    // Tick of the newest row made by the note() overload that takes no row; rows made directly
    // with row() do not move it.
    uint32_t next_tick_ = 0;
};

// Covers the three rgmode values: 0 clamps a pitch to the nearest edge, 1 drops the note, 2 folds
// it by octaves. extend widens the range from 48..83 to 36..95.
TEST_F(Analysis, FitPitchClampsDropsAndFoldsAtTheRangeEdges) {
    struct Case { int16_t extend; int16_t rgmode; int32_t pitch; int16_t fitted; bool counted; };
    // With rgmode 2, 100 goes down two octaves, over 88 to 76, and -40 goes up eight, to 56. The
    // wide cases guard the 32-bit input: 70000 folds to 76, but cut to 16 bits first it would be
    // 4464 and fold to 72.
    const Case cases[] = {
        // The edges pass unchanged and uncounted; pitch_high is already outside.
        {0, 0, 48, 48, false}, {0, 0, 83, 83, false}, {0, 0, 84, 83, true}, {0, 0, 47, 48, true},
        {1, 0, 36, 36, false}, {1, 0, 95, 95, false}, {1, 0, 96, 95, true}, {1, 0, 35, 36, true},
        {1, 0, 47, 47, false}, {1, 0, 84, 84, false},
        {0, 1, 48, 48, false}, {0, 1, 83, 83, false}, {0, 1, 84, kDroppedNote, true},
        {0, 1, 47, kDroppedNote, true}, {1, 1, 90, 90, false}, {1, 1, 96, kDroppedNote, true},
        // Folding takes the fewest octaves into the range.
        {0, 2, 47, 59, true}, {0, 2, 84, 72, true}, {0, 2, 100, 76, true}, {0, 2, -40, 56, true},
        {0, 2, 36, 48, true}, {0, 2, 95, 83, true}, {0, 2, 96, 72, true}, {1, 2, 35, 47, true},
        {1, 2, 96, 84, true}, {0, 0, -40, 48, true},
        // Far outside the 16-bit range, as a wild base note could make it.
        {0, 2, 70000, 76, true}, {0, 2, -70000, 56, true}, {0, 0, -70000, 48, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("extend " + std::to_string(c.extend) + " rgmode " + std::to_string(c.rgmode) +
                     " pitch " + std::to_string(c.pitch));
        settings.extend = c.extend;
        settings.rgmode = c.rgmode;
        // fit_pitch is given the slot table but no module traits, so the table is set up again for
        // each case, after extend and rgmode have their new values.
        reset_sample_slots(slots, module_traits(settings));
        // Starts at 7 and not at 0, so that adding one can be told from setting the counter to 1
        // or clearing it.
        uint32_t counter = 7;
        EXPECT_EQ(fit_pitch(c.pitch, slots, settings, counter), c.fitted);
        EXPECT_EQ(counter, c.counted ? 8u : 7u);
    }
}

TEST_F(Analysis, NearestCandidateWinsAndTiesGoToTheEarlierOne) {
    Instrument* low = instrument("low", 48);
    Instrument* mid = instrument("mid", 58);
    Instrument* high = instrument("high", 62);
    program(5, {low, mid, high});
    program(ProgramMap::kDefault, {high});
    struct Case { int16_t midi_note; Instrument* expected; };
    // 60 is 2 from both mid and high; 54 is 6 from low and 4 from mid; 53 ties low and mid.
    const Case cases[] = {{60, mid}, {61, high}, {54, mid}, {53, low}, {20, low}, {127, high}};
    // 53 lies 5 from both low (48) and mid (58), and low wins because it comes first in the list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.midi_note);
        fresh_timeline();
        NoteEvent* event = note(c.midi_note, 5);
        analyze();
        // After the analysis, program holds a slot number instead of a MIDI program. It is used as
        // an index below, so a negative value has to stop the test here.
        ASSERT_GE(event->program, 0);
        EXPECT_EQ(slots.slots[static_cast<std::size_t>(event->program)].instrument, c.expected);
        // The module pitch keeps the interval to the chosen sample's base note.
        const int pitch = c.midi_note - c.expected->base_note + 60;
        // The nearest sample is chosen by its distance alone, and the range is applied afterwards:
        // 20 on low gives 20 - 48 + 60 = 32, raised to 48, and 127 on high gives 125, lowered to
        // 83.
        EXPECT_EQ(event->note, std::clamp(pitch, 48, 83));
    }
}

TEST_F(Analysis, ProgramsWithoutAUsableListPlayFromDef) {
    Instrument* piano = instrument("piano", 60);
    // The two base notes differ so that the pitch also tells which list was used: note 72 becomes
    // 60 on fallback and 72 on piano.
    Instrument* fallback = instrument("fallback", 72);
    program(1, {piano});
    program(ProgramMap::kDefault, {fallback});
    // A list holding no instrument at all is treated as no list.
    config.programs.entries[7] = std::make_shared<ProgramList>(ProgramList{nullptr});
    NoteEvent* never_set = note(72, 0);   // a channel whose program was never set
    NoteEvent* unlisted = note(72, 40);
    NoteEvent* own = note(72, 1);
    NoteEvent* empty = note(72, 7);
    analyze();
    EXPECT_EQ(never_set->program, 0);
    EXPECT_EQ(never_set->note, 60);
    EXPECT_EQ(unlisted->program, 0);
    EXPECT_EQ(own->program, 1);
    EXPECT_EQ(own->note, 72);
    EXPECT_EQ(empty->program, 0);
    // A slot belongs to an instrument and not to a program, so the three programs that fall back
    // on "def" share slot 0.
    EXPECT_EQ(slots.used_slots, 2);
    EXPECT_EQ(slots.slots[0].instrument, fallback);
    EXPECT_EQ(slots.slots[1].instrument, piano);
}

TEST_F(Analysis, WithNoListAndNoDefTheNoteIsDroppedWithoutASlot) {
    program(3, {instrument("only", 60)});
    NoteEvent* lost = note(60, 9, 100);
    NoteEvent* kept = note(60, 3);
    analyze();
    EXPECT_EQ(lost->note, kDroppedNote);
    // With no slot number to take its place, the program stays as it came. The velocity is still
    // converted, from 100 to 64.
    EXPECT_EQ(lost->program, 9);
    EXPECT_EQ(lost->velocity, 64);
    EXPECT_EQ(kept->program, 0);
    EXPECT_EQ(slots.used_slots, 1);
}

TEST_F(Analysis, DrumKeysPlayTheirInstrumentAtItsFixedPitch) {
    Instrument* kick = instrument("kick", 48, 55);  // sounds at 55 - 48 + 60
    Instrument* snare = instrument("snare", 60);
    program(ProgramMap::kDefault, {instrument("def", 60)});
    config.drums.keys[35] = kick;
    config.drums.keys[36] = kick;
    config.drums.keys[38] = snare;
    config.drums.keys[127] = snare;
    NoteEvent* unmapped = drum(37);
    NoteEvent* first_kick = drum(35);
    NoteEvent* second_kick = drum(36);
    NoteEvent* snare_note = drum(38);
    // Key 127 arrives as -128, the lowest value an int8_t holds, so the step back from complement
    // to key is tested at its limit.
    NoteEvent* top_key = drum(127);
    NoteEvent* key_zero = drum(0);
    analyze();
    EXPECT_EQ(unmapped->note, kDroppedNote);
    // Key 37 came in as -1 - 37 = -38, and a dropped drum note keeps that value.
    EXPECT_EQ(unmapped->program, static_cast<int8_t>(-38));
    EXPECT_EQ(key_zero->note, kDroppedNote);
    EXPECT_EQ(key_zero->program, -1);
    EXPECT_EQ(first_kick->note, 67);
    // Keys 35 and 36 map to the same instrument, so they sound alike and share a slot; the key
    // itself does not enter the pitch.
    EXPECT_EQ(second_kick->note, 67);
    EXPECT_EQ(first_kick->program, 0);
    EXPECT_EQ(second_kick->program, 0);
    EXPECT_EQ(snare_note->note, 60);
    EXPECT_EQ(snare_note->program, 1);
    EXPECT_EQ(top_key->program, 1);
    // The unmapped keys took no slot: only kick and snare hold one.
    EXPECT_EQ(slots.used_slots, 2);
    EXPECT_EQ(slots.slots[2].instrument, nullptr);
}

// One timeline in which notes repeat and differ in one thing only (program,
// note, drum key): a choice worked out once must serve only its own kind of note.
TEST_F(Analysis, RepeatedNotesEachGetTheirOwnChoice) {
    Instrument* low = instrument("low", 48);
    Instrument* high = instrument("high", 72);
    Instrument* other = instrument("other", 60);
    Instrument* kick = instrument("kick", 60, 50);
    Instrument* snare = instrument("snare", 60, 62);
    program(0, {low, high});
    program(1, {other});
    program(127, {high});
    config.drums.keys[0] = kick;
    config.drums.keys[1] = snare;
    struct Case { int16_t midi_note; int8_t program; Instrument* expected; int16_t pitch; };
    // Pitches follow from note - base + 60: 50 on low gives 62, 70 on high gives 58, and 50 on
    // high gives 38, which is clamped to 48. The drum entries use the instrument's drum_pitch
    // instead, 50 for kick and 62 for snare. Programs 0 and 127 stand beside drum values -1 and
    // -2, so that mixing up the two kinds would show.
    const Case cases[] = {
        {50, 0, low, 62},  {70, 0, high, 58},  {50, 1, other, 50}, {70, 127, high, 58},
        {0, -1, kick, 50}, {0, -2, snare, 62}, {70, 1, other, 70}, {50, 127, high, 48},
    };
    std::vector<NoteEvent*> events;
    // The second round meets a kind of note again only after the seven others have been worked
    // out, so a remembered choice that another kind had overwritten would be caught.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) events.push_back(note(c.midi_note, c.program));
    }
    analyze();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Case& c = cases[i % std::size(cases)];
        SCOPED_TRACE(::testing::Message() << "note " << c.midi_note << " program " << int{c.program} << " round "
                                        << i / std::size(cases));
        ASSERT_GE(events[i]->program, 0);
        EXPECT_EQ(slots.slots[static_cast<std::size_t>(events[i]->program)].instrument, c.expected);
        EXPECT_EQ(events[i]->note, c.pitch);
    }
}

// There are 31 slots, numbered 0 to 30, so the instrument of program 31 finds none. A full table
// must not disturb instruments that already hold a slot.
TEST_F(Analysis, SlotsGoFirstComeFirstServedAndTheThirtySecondInstrumentIsDropped) {
    program(ProgramMap::kDefault, {instrument("def", 60)});
    for (int p = 0; p < 32; ++p) program(p, {instrument("instrument " + std::to_string(p), 60)});
    // Within a row the list order counts: added 1 then 0, so 0 stands first.
    TimelineRow* opening = row(0);
    NoteEvent* second = note(opening, 60, 1);
    NoteEvent* first = note(opening, 60, 0);
    // Stops at program 30, which takes the last slot; together with the two notes on the opening
    // row that makes 31 instruments.
    for (int p = 2; p < 31; ++p) note(60, static_cast<int8_t>(p));
    NoteEvent* thirty_second = note(64, 31, 90);
    NoteEvent* earlier_again = note(62, 0);
    NoteEvent* thirty_second_again = note(60, 31);
    NoteEvent* last_slot_again = note(60, 30);
    analyze();
    EXPECT_EQ(first->program, 0);
    EXPECT_EQ(second->program, 1);
    EXPECT_EQ(slots.used_slots, 31);
    EXPECT_EQ(thirty_second->note, kDroppedNote);
    // This 31 is the untouched MIDI program and not a slot number, as the last slot is 30. Readers
    // of a dropped note must not use its program as an index.
    EXPECT_EQ(thirty_second->program, 31);
    EXPECT_EQ(thirty_second->velocity, 64);
    EXPECT_EQ(thirty_second_again->note, kDroppedNote);
    EXPECT_EQ(earlier_again->note, 62);
    EXPECT_EQ(earlier_again->program, 0);
    EXPECT_EQ(last_slot_again->program, 30);
    EXPECT_EQ(last_slot_again->note, 60);
    for (int s = 0; s < 31; ++s) {
        SCOPED_TRACE(s);
        const SampleSlot& slot = slots.slots[static_cast<std::size_t>(s)];
        ASSERT_NE(slot.instrument, nullptr);
        // The link runs both ways: the slot points at its instrument, and the instrument records
        // the number of its slot.
        EXPECT_EQ(slot.instrument->slot_number, s);
        EXPECT_EQ(slot.default_volume, 64);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%02d: instrument %d", s, s);
        EXPECT_EQ(slot_name(s), expected);
    }
}

TEST_F(Analysis, UnderRgmodeOneAnOutOfRangeNoteStillTakesASlot) {
    settings.rgmode = 1;
    Instrument* bass = instrument("bass", 24);  // MIDI 30 plays at 66, MIDI 70 at 106
    Instrument* lead = instrument("lead", 60);
    program(ProgramMap::kDefault, {lead});
    program(2, {bass});
    NoteEvent* too_high = note(70, 2);
    NoteEvent* in_range = note(60, 4);
    NoteEvent* later = note(30, 2);
    // Only MIDI 70 counts, as 70 - 24 + 60 = 106 lies outside the range.
    EXPECT_EQ(analyze(), 1u);
    EXPECT_EQ(too_high->note, kDroppedNote);
    EXPECT_EQ(too_high->program, 0);
    EXPECT_EQ(slots.slots[0].instrument, bass);
    // lead gets slot 1 because bass already took slot 0 with its dropped note. With keymaps it is
    // different: there a note dropped by the range claims no instrument.
    EXPECT_EQ(in_range->program, 1);
    EXPECT_EQ(later->note, 66);
    EXPECT_EQ(later->program, 0);
}

// A note's outcome is worked out once and then reused for its repeats: every
// repeat must still count as out of range, also when its instrument found no
// slot, and such repeats must keep their program.
TEST_F(Analysis, EveryRepeatOfAnOutOfRangeNoteCountsAndKeepsItsOutcome) {
    for (int p = 0; p < 32; ++p) program(p, {instrument("instrument " + std::to_string(p), 60)});
    std::vector<NoteEvent*> low_notes;
    for (int i = 0; i < 3; ++i) low_notes.push_back(note(30, 0));  // clamped to 48
    note(60, 0);
    // Together with program 0 these notes fill the 31 slots, so that nothing is left for program
    // 31.
    for (int p = 1; p < 31; ++p) note(60, static_cast<int8_t>(p));
    std::vector<NoteEvent*> slotless;
    for (int i = 0; i < 2; ++i) slotless.push_back(note(100, 31));  // out of range, and no slot left
    for (int i = 0; i < 2; ++i) slotless.push_back(note(60, 31));   // in range, no slot left
    // Three notes at 30 and two at 100 are out of range, which makes five. The two notes at 60 on
    // program 31 are dropped as well, but for want of a slot, and so do not count.
    EXPECT_EQ(analyze(), 5u);
    for (NoteEvent* event : low_notes) {
        EXPECT_EQ(event->note, 48);
        EXPECT_EQ(event->program, 0);
    }
    // Pitch 100 would have been clamped to 83 under this rgmode; the missing slot takes precedence
    // and drops the note.
    for (NoteEvent* event : slotless) {
        EXPECT_EQ(event->note, kDroppedNote);
        EXPECT_EQ(event->program, 31);
        EXPECT_EQ(event->velocity, 64);
    }
}

TEST_F(Analysis, VelocityBecomesTheSmallerOfItselfAndSixtyFour) {
    program(ProgramMap::kDefault, {instrument("def", 60)});
    struct Case { uint8_t velocity; uint8_t volume; };
    // Above 127 only malformed input gets; it must not read past the table.
    const Case cases[] = {{1, 1}, {63, 63}, {64, 64}, {65, 64}, {100, 64}, {127, 64},
                          {0, 0}, {128, 64}, {255, 64}};
    // Sends each velocity through module_volume itself, through a note that plays and through a
    // note that is dropped, and expects the same volume from the three.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.velocity));
        EXPECT_EQ(module_volume(c.velocity), c.volume);
        fresh_timeline();
        NoteEvent* melodic = note(60, 0, c.velocity);
        NoteEvent* dropped = note(row(0), 0, -1, c.velocity);  // drum key 0 has no entry
        analyze();
        EXPECT_EQ(melodic->velocity, c.volume);
        EXPECT_EQ(dropped->velocity, c.volume);
    }
}

// No program list is set, so the notes find no instrument and are dropped; their times and
// durations must be converted all the same.
TEST_F(Analysis, TimesAndDurationsBecomeRowsRoundedDownAndTempoEventsKeepTheirValue) {
    timeline.ticks_per_row = 24;
    TimelineRow* start = row(1008);
    NoteEvent* two_and_a_half = note(start, 60, 0, 100, 60);
    NoteEvent* tempo = timeline.add_event(start);
    tempo->note = kTempoEvent;
    // A tempo event keeps its tempo value in duration. Treating it as a length would turn 480 into
    // 480 / 24 = 20.
    tempo->duration = 480;
    NoteEvent* dropped = note(start, kDroppedNote, 0, 100, 47);
    TimelineRow* later = row(1032);
    NoteEvent* exact = note(later, 60, 0, 100, 24);
    analyze();
    // 1008 / 24 is 42 and 1032 / 24 is 43. Of the durations, 60 ticks are two and a half rows and
    // become 2, and 47 ticks become 1.
    EXPECT_EQ(start->time, 42u);
    EXPECT_EQ(later->time, 43u);
    EXPECT_EQ(two_and_a_half->duration, 2u);
    EXPECT_EQ(tempo->duration, 480u);
    EXPECT_EQ(dropped->duration, 1u);
    EXPECT_EQ(exact->duration, 1u);

    // A timeline that claims zero ticks per row keeps its values instead of dividing by zero.
    fresh_timeline();
    timeline.ticks_per_row = 0;
    TimelineRow* unscaled = row(1008);
    NoteEvent* unscaled_note = note(unscaled, 60, 0, 100, 60);
    analyze();
    EXPECT_EQ(unscaled->time, 1008u);
    EXPECT_EQ(unscaled_note->duration, 60u);
}

// Rounding down must hold at the edges too: the largest times, and every
// width of row up to the largest a timeline can hold.
TEST_F(Analysis, ConversionToRowsIsExactForTheLargestTimesAndRowWidths) {
    program(ProgramMap::kDefault, {instrument("def", 60)});
    const uint32_t widths[] = {1, 2, 3, 7, 24, 96, 1000, 32767, 32768, 65521, 65535};
    // The values sit next to the points where a quotient changes: with rows of 65535 ticks,
    // 0xffff0000 is exactly 65536 rows, while 0xfffeffff, one tick less, is 65535 rows with 65534
    // ticks left over. An inexact division would be off by one at such places.
    const uint32_t values[] = {0, 1, 23, 24, 25, 65535, 65536, 0x7fffffffu, 0x80000000u,
                               0xfffeffffu, 0xffff0000u, 0xfffffffeu, 0xffffffffu};
    for (uint32_t width : widths) {
        SCOPED_TRACE(::testing::Message() << "ticks per row " << width);
        fresh_timeline();
        timeline.ticks_per_row = static_cast<uint16_t>(width);
        std::vector<std::pair<TimelineRow*, NoteEvent*>> made;
        for (uint32_t value : values) {
            TimelineRow* at = row(value);
            // The duration equals the row's tick, so both conversions are tested with the same
            // numbers, zero included.
            made.emplace_back(at, note(at, 60, 0, 100, value));
        }
        analyze();
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].first->time, values[i] / width) << values[i];
            EXPECT_EQ(made[i].second->duration, values[i] / width) << values[i];
        }
    }
}

TEST(SlotNames, FreeSlotsAreNumberedFromZeroAndLongNamesFillAllBytes) {
    SlotTable slots;
    slots.slots[5].name.fill('x');  // leftovers of an earlier use must not show
    reset_sample_slots(slots, module_traits(RunSettings{}));
    for (int s : {0, 5, 9, 30}) {
        SCOPED_TRACE(s);
        char expected[8];
        std::snprintf(expected, sizeof expected, "%02d: --", s);
        const auto& name = slots.slots[static_cast<std::size_t>(s)].name;
        EXPECT_STREQ(name.data(), expected);
        // "05: --" takes six bytes, so index 6 has to hold the terminator. Index 21 is the last
        // byte of the field, where a leftover x would show that only the front had been written.
        EXPECT_EQ(name[6], '\0');
        EXPECT_EQ(name[21], '\0');
    }

    struct Case { const char* name; std::string expected; bool terminated; };
    // The number, colon and space take 4 of the 22 bytes, which leaves 18 for the name. Seventeen
    // characters still leave room for a terminator, eighteen fill the field without one, and
    // longer names are cut there, even just after a space.
    const Case cases[] = {
        {"piano.voc", "07: piano.voc", true},
        {"seventeen_chars_x", "07: seventeen_chars_x", true},
        {"eighteen_chars_xyz", "07: eighteen_chars_xyz", false},
        {"a name far longer than the field", "07: a name far longer ", false},
        {"", "07: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleSlot& slot = slots.slots[7];
        // Filled again for each case, so that a short name has to bring its own terminator rather
        // than find one left by the case before.
        slot.name.fill('x');
        name_slot(slot, 7, c.name);
        const std::string held(slot.name.data(), strnlen(slot.name.data(), slot.name.size()));
        EXPECT_EQ(held, c.expected);
        EXPECT_EQ(held.size() < slot.name.size(), c.terminated);
    }
}

TEST_F(Analysis, StatisticsLineCountsOutOfRangePitchesOnlyWhenAsked) {
    program(ProgramMap::kDefault, {instrument("def", 60)});
    struct Case { int16_t stats; std::initializer_list<int16_t> notes; const char* out; };
    // With base note 60 the module pitch equals the MIDI note, so 30 and 100 are out of range
    // while 83 and 48 are the last ones inside. With stats on, a count of 0 is printed too, even
    // for a song without notes.
    const Case cases[] = {
        {0, {60, 30, 100}, ""},
        {1, {60, 30, 100, 83, 48}, " Number of pitch conversions out of range: 2\n"},
        {1, {60}, " Number of pitch conversions out of range: 0\n"},
        {1, {}, " Number of pitch conversions out of range: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        settings.stats = c.stats;
        fresh_timeline();
        for (int16_t n : c.notes) note(n, 0);
        testing::CapturedConsole captured;
        // Called directly, because the fixture's analyze() would overrule the stats value under
        // test.
        analyze_timeline(timeline, config, settings, module_traits(settings), slots, captured.console);
        EXPECT_EQ(captured.out.str(), c.out);
        EXPECT_EQ(captured.err.str(), "");
    }
}

TEST_F(Analysis, ASecondConversionWithTheSameConfigurationHandsOutSlotsAfresh) {
    Instrument* a = instrument("a", 60);
    Instrument* b = instrument("b", 60);
    program(ProgramMap::kDefault, {a});
    program(1, {b});
    note(60, 0);
    note(60, 1);
    analyze();
    ASSERT_EQ(b->slot_number, 1);

    // The second song plays only b: it must get slot 0, not the slot it held before;
    // a slot number past the table is no slot either.
    a->slot_number = 1000;
    Timeline second;
    TimelineRow* only = second.new_row();
    second.first = only;
    // Listed newest first: b's note, then a's.
    NoteEvent* other = second.add_event(only);
    other->note = 60;
    other->program = 0;
    other->velocity = 100;
    NoteEvent* event = second.add_event(only);
    event->note = 60;
    event->program = 1;
    event->velocity = 100;
    analyze(second);
    // The first song gave a slot 0 and b slot 1. Here b's note comes first, so the numbers change
    // places; a slot number trusted from the earlier run would leave b at 1.
    EXPECT_EQ(event->program, 0);
    EXPECT_EQ(other->program, 1);
    EXPECT_EQ(slots.used_slots, 2);
    EXPECT_EQ(slots.slots[0].instrument, b);
    EXPECT_EQ(b->slot_number, 0);
    EXPECT_EQ(a->slot_number, 1);
}

// XM: keymap instruments instead of slots.

TEST_F(Analysis, WithKeymapsAListIsOneInstrumentWhoseKeysPickTheNearestSample) {
    // In this mode a note keeps its MIDI key, and the instrument's keymap turns the key into a
    // sample.
    settings.modfmt = 3;
    Instrument* low = instrument("low", 48);
    Instrument* high = instrument("high", 72);
    Instrument* other = instrument("other", 60);
    program(0, {low, high});
    config.programs.entries[1] = config.programs.entries[0];  // a ditto line
    program(ProgramMap::kDefault, {other});
    NoteEvent* a = note(70, 0);
    NoteEvent* b = note(50, 1);
    NoteEvent* c = note(61, 0);   // 11 from high, 13 from low
    NoteEvent* d = note(40, 9);   // no list of its own: "def"
    EXPECT_EQ(analyze(), 0u);
    EXPECT_EQ(warnings, "");
    // The notes keep their MIDI keys; the instrument numbers go first come first served.
    for (const auto& [event, key, number] : {std::tuple{a, 70, 0}, {b, 50, 0}, {c, 61, 0}, {d, 40, 1}}) {
        EXPECT_EQ(event->note, key);
        EXPECT_EQ(event->program, number);
    }
    // Programs 0 and 1 share one list object and so make one instrument; program 9 brings in "def"
    // as the second. The slots stay unused.
    ASSERT_EQ(slots.instruments.size(), 2u);
    EXPECT_EQ(slots.used_slots, 0);
    const KeymapInstrument& list = slots.instruments[0];
    // Samples stand in the order in which notes first took them, high with key 70 and then low
    // with key 50, and not in the order of the program list. The instrument is named after the
    // first.
    EXPECT_EQ(list.samples, (std::vector<Instrument*>{high, low}));
    EXPECT_EQ(std::string(list.name.data(), 8), "00: high");
    // Keys that notes took, and the rest by the same rule over what the instrument holds.
    const auto sample_of = [&](int key) { return list.samples[list.keymap[static_cast<std::size_t>(key - 12)]]; };
    // The keymap starts at key 12, hence the key - 12 above. Key 60 is 12 away from both samples
    // and goes to low, which comes first in the program list although it is second in samples.
    for (const auto& [key, expected] : {std::pair{70, high}, {50, low}, {61, high}, {12, low}, {59, low},
                                        {60, low}, {107, high}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(sample_of(key), expected);
    }
    EXPECT_EQ(slots.instruments[1].samples, (std::vector<Instrument*>{other}));
    // The instrument's envelope is its most played sample's.
    EXPECT_EQ(list.sample_notes, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(list.shape, high);
    EXPECT_EQ(slots.instruments[1].shape, other);
}

TEST_F(Analysis, WithKeymapsTheEnvelopeOfEquallyPlayedSamplesIsTheFirstTakens) {
    settings.modfmt = 3;
    Instrument* low = instrument("low", 48);
    Instrument* high = instrument("high", 72);
    program(ProgramMap::kDefault, {low, high});
    note(75, 0);
    note(45, 0);
    note(45, 0);
    note(75, 0);
    analyze();
    ASSERT_EQ(slots.instruments.size(), 1u);
    EXPECT_EQ(slots.instruments[0].sample_notes, (std::vector<uint32_t>{2, 2}));
    // low reaches two notes before high does and also comes first in the program list, yet high
    // wins, because its sample was taken first.
    EXPECT_EQ(slots.instruments[0].shape, high);
}

TEST_F(Analysis, WithKeymapsEachDrumSampleIsAnInstrumentAndItsNotesNameItsPitch) {
    settings.modfmt = 3;
    Instrument* kick = instrument("kick", 30, 40);
    Instrument* snare = instrument("snare", 50, 62);
    config.drums.keys[36] = kick;
    config.drums.keys[35] = kick;
    config.drums.keys[38] = snare;
    NoteEvent* first = drum(38);
    NoteEvent* second = drum(36);
    NoteEvent* third = drum(35);
    NoteEvent* silent = drum(37);  // a key without a sample
    analyze();
    EXPECT_EQ(first->program, 0);
    // The note is the drum_pitch itself. The base note is not worked in here as it is with slots,
    // where this snare would become 62 - 50 + 60 = 72.
    EXPECT_EQ(first->note, 62);
    EXPECT_EQ(second->program, 1);
    EXPECT_EQ(second->note, 40);
    EXPECT_EQ(third->program, 1);
    EXPECT_EQ(third->note, 40);
    EXPECT_EQ(silent->note, kDroppedNote);
    ASSERT_EQ(slots.instruments.size(), 2u);
    for (const KeymapInstrument& instrument : slots.instruments) {
        EXPECT_EQ(instrument.samples.size(), 1u);
        // An instrument with a single sample has to answer to any key, so the whole keymap points
        // at index 0.
        EXPECT_TRUE(std::all_of(instrument.keymap.begin(), instrument.keymap.end(), [](uint8_t s) { return s == 0; }));
    }
}

TEST_F(Analysis, WithKeymapsTheRangeIsTheEightOctavesWhateverExtendSays) {
    settings.modfmt = 3;
    Instrument* only = instrument("only", 60);
    program(0, {only});
    struct Case {
        int16_t extend, rgmode, key, fitted;
        bool counted;
    };
    // The range is 12 to 107. Folding 120 down one octave gives 108, still one too high, so it
    // goes down another to 96; 5 goes up one octave to 17.
    const Case cases[] = {
        {0, 0, 12, 12, false}, {0, 0, 107, 107, false}, {1, 0, 30, 30, false}, {0, 0, 11, 12, true},
        {0, 0, 108, 107, true}, {1, 0, 127, 107, true}, {0, 2, 5, 17, true}, {0, 2, 120, 96, true},
        {0, 1, 0, kDroppedNote, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("extend " + std::to_string(c.extend) + " rgmode " + std::to_string(c.rgmode) + " key " +
                     std::to_string(c.key));
        settings.extend = c.extend;
        settings.rgmode = c.rgmode;
        fresh_timeline();
        NoteEvent* event = note(c.key, 0);
        EXPECT_EQ(analyze(), c.counted ? 1u : 0u);
        EXPECT_EQ(event->note, c.fitted);
        // A note that the range drops claims no instrument.
        EXPECT_EQ(slots.instruments.size(), c.fitted == kDroppedNote ? 0u : 1u);
    }
}

TEST_F(Analysis, WithKeymapsAListPlaysSixteenSamplesAndWarnsOfTheRest) {
    settings.modfmt = 3;
    ProgramList list;
    for (int s = 0; s < 20; ++s) list.push_back(instrument("s" + std::to_string(s), static_cast<int16_t>(20 + 4 * s)));
    config.programs.entries[0] = std::make_shared<ProgramList>(list);
    std::vector<NoteEvent*> notes;
    // Each note lies exactly on the base note of its own sample, so the twenty notes ask for
    // twenty different samples, in list order.
    for (int s = 0; s < 20; ++s) notes.push_back(note(static_cast<int16_t>(20 + 4 * s), 0));
    notes.push_back(note(96, 0));  // a repeat of a moved note counts again
    analyze();
    ASSERT_EQ(slots.instruments.size(), 1u);
    const KeymapInstrument& instrument = slots.instruments[0];
    EXPECT_EQ(instrument.samples, std::vector<Instrument*>(list.begin(), list.begin() + 16));
    // Past the sixteenth, the nearest that the instrument holds: s15 (base 80).
    for (int s = 16; s < 20; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(instrument.keymap[static_cast<std::size_t>(20 + 4 * s - 12)], 15);
        EXPECT_EQ(notes[static_cast<std::size_t>(s)]->note, 20 + 4 * s);
    }
    // Keys 84, 88, 92 and 96 wanted s16 to s19 and the repeated 96 counts again, which makes five.
    // The notes keep their keys; only the sample behind the key changes.
    EXPECT_EQ(instrument.notes_moved, 5u);
    // The warning counts instruments from 1, so instrument 1 is slots.instruments[0].
    EXPECT_EQ(warnings, "kervo: Warning -- Sample limit 16 reached in instrument 1: 5 notes play another of its samples\n");
}

TEST_F(Analysis, WithKeymapsOneNotePastTheSixteenthIsWarnedOfAsOne) {
    settings.modfmt = 3;
    ProgramList list;
    // Seventeen samples leave just s16 over, with base note 84, so that the singular wording of
    // the warning is used.
    for (int s = 0; s < 17; ++s) list.push_back(instrument("s" + std::to_string(s), static_cast<int16_t>(20 + 4 * s)));
    config.programs.entries[0] = std::make_shared<ProgramList>(list);
    for (int s = 0; s < 17; ++s) note(static_cast<int16_t>(20 + 4 * s), 0);
    analyze();
    EXPECT_EQ(warnings, "kervo: Warning -- Sample limit 16 reached in instrument 1: 1 note plays another of its samples\n");
}

TEST_F(Analysis, WithKeymapsThe129thInstrumentsNotesAreDroppedWithAWarning) {
    settings.modfmt = 3;
    // Each program gets a list of its own, so 128 instruments are taken before the drum asks for
    // one.
    for (int p = 0; p < 128; ++p) program(p, {instrument("p" + std::to_string(p), 60)});
    config.drums.keys[36] = instrument("kick", 60);
    for (int p = 0; p < 128; ++p) note(60, static_cast<int8_t>(p));
    NoteEvent* late = drum(36);
    NoteEvent* again = drum(36);
    analyze();
    EXPECT_EQ(slots.instruments.size(), 128u);
    EXPECT_EQ(late->note, kDroppedNote);
    EXPECT_EQ(again->note, kDroppedNote);
    // The two numbers count different things: the kick is one instrument too many, the 129th, and
    // its two notes are the ones left out.
    EXPECT_EQ(warnings,
              "kervo: Warning -- The song needs 129 instruments, an XM module holds 128: 2 notes left out; "
              "share program lists with ditto lines or use fewer programs\n");
}

}  // namespace
}  // namespace kervo
