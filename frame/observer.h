// The decisions of the module's interpreters, told to the calling thread's
// observer (include/voridev1.h, SetVerdictObserver) as they are taken. A
// thread has none unless an engine set one: every call site asks
// CurrentObserver() and does nothing more without one.
//
// The stages a staged rule reports are labelled rows beside the rule
// itself: each rule names its stages in an enum and gives StageRows for it,
// one row per enumerator in order, with the stage's label and the reading
// that shows its values. The compiler holds the two together: a stage
// without a row, a row out of order and a reading whose slots do not match
// the values a call site gives all stop the build.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/file_wrap.h"

namespace observe {
// How many threads have an observer, and the calling thread's own.
extern std::atomic<uint32_t> g_observing;
[[nodiscard]] const VerdictObserver* ThreadObserver();
}  // namespace observe

// The calling thread's observer, or null. Every other thread's scans read
// the one word of the count and go on: the thread's own slot is looked up
// only while some thread observes.
[[nodiscard]] inline const VerdictObserver* CurrentObserver() {
  return observe::g_observing.load(std::memory_order_relaxed) ? observe::ThreadObserver() : nullptr;
}
void SetCurrentObserver(const VerdictObserver* observer);

namespace observe {

// ---- values ----
// Each is a few stores, made only where an observer will read them.
[[gnu::always_inline]] inline ObservedValue Number(uint32_t v) { return {VORIDEV1_VALUE_NUMBER, v, 0, nullptr, 0}; }
[[gnu::always_inline]] inline ObservedValue Hex(uint32_t v) { return {VORIDEV1_VALUE_HEX, v, 0, nullptr, 0}; }
[[gnu::always_inline]] inline ObservedValue Signed(int32_t v) {
  return {VORIDEV1_VALUE_SIGNED, static_cast<uint32_t>(v), 0, nullptr, 0};
}
[[gnu::always_inline]] inline ObservedValue Real(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  return {VORIDEV1_VALUE_REAL, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32),
          nullptr, 0};
}
[[gnu::always_inline]] inline ObservedValue Bytes(const uint8_t* bytes, uint32_t length) {
  return {VORIDEV1_VALUE_BYTES, 0, 0, bytes, bytes ? length : 0};
}
[[gnu::always_inline]] inline ObservedValue Digest(const uint8_t* bytes, uint32_t length) {
  return {VORIDEV1_VALUE_DIGEST, 0, 0, bytes, bytes ? length : 0};
}
[[gnu::always_inline]] inline ObservedValue Text(const char* text, uint32_t length) {
  return {VORIDEV1_VALUE_TEXT, 0, 0, reinterpret_cast<const uint8_t*>(text), text ? length : 0};
}
[[gnu::always_inline]] inline ObservedValue Text(const char* text) {
  uint32_t n = 0;
  while (text && text[n]) ++n;
  return Text(text, n);
}

// ---- stage rows ----
template <typename Stage>
struct StageRow {
  Stage stage;
  const char* label;    // what the stage looks at
  const char* reading;  // what it found, one "{name}" slot per value
};

// The number of "{name}" slots of a reading.
constexpr uint32_t Slots(const char* text) {
  uint32_t n = 0;
  for (; *text; ++text) n += *text == '{';
  return n;
}

// Every enumerator of Stage (kCount ends the enum) has its row, in order,
// and every slot is closed.
template <typename Stage, size_t N>
constexpr bool StageRowsComplete(const StageRow<Stage> (&rows)[N]) {
  if (N != static_cast<size_t>(Stage::kCount)) return false;
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(rows[i].stage) != i || !rows[i].label || !rows[i].reading) return false;
    bool open = false;
    for (const char* c = rows[i].reading; *c; ++c) {
      if (*c == '{' && open) return false;
      if (*c == '{') open = true;
      if (*c == '}') open = false;
    }
    if (open) return false;
  }
  return true;
}

// StageRules<Stage> names the rule (kRule) and its rows (kRows); each rule
// specialises it beside its code.
template <typename Stage>
struct StageRules;

void Tell(const VerdictObserver* observer, const char* rule, const char* stage,
          const char* reading, bool held, const ObservedValue* values, uint32_t count);

}  // namespace observe

// Tells the observer, if there is one, that `stage` passed (held) or decided
// against the file, with the values its reading shows.
// Inlined whole, so that without an observer the values are not even made.
template <auto stage, typename... Values>
[[gnu::always_inline]] inline void Note(const VerdictObserver* observer, bool held, Values... values) {
  static_assert((std::is_same_v<Values, ObservedValue> && ...), "values made by observe::");
  using Rules = observe::StageRules<decltype(stage)>;
  static_assert(observe::StageRowsComplete(Rules::kRows), "every stage has its row, in order");
  constexpr const char* reading = Rules::kRows[static_cast<size_t>(stage)].reading;
  static_assert(observe::Slots(reading) == sizeof...(Values), "one value for each slot");
  if (!observer) return;
  const ObservedValue list[sizeof...(Values) + 1] = {values...};
  observe::Tell(observer, Rules::kRule, Rules::kRows[static_cast<size_t>(stage)].label, reading,
                held, list, sizeof...(Values));
}
