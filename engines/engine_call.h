// The opening half of the engines' calling contract, shared by every engine.
#ifndef QUARNELITE_ENGINES_ENGINE_CALL_H_
#define QUARNELITE_ENGINES_ENGINE_CALL_H_

#include <cstdint>
#include <optional>

#include "quarnelite/engine.h"
#include "quarnelite/storage.h"

namespace qn {

// Opens the input if needed and checks it; only a healthy input gets its
// output created (so an existing output is not emptied for nothing) and
// checked in turn. A refusal copies the storage's status into the engine's.
// Destruction closes what was opened here: the output first, then the input.
class EngineCall {
 public:
  EngineCall(QNEngine& engine, QNStorage& input, QNStorage& output);
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;

  bool Refused() const { return refusal < 0; }
  // The code the engine returns when Refused().
  int16_t Refusal() const { return refusal; }

 private:
  QNOpenInputFile inputGuard;
  std::optional<QNOpenOutputFile> outputGuard;
  int16_t refusal;
};

}  // namespace qn

#endif  // QUARNELITE_ENGINES_ENGINE_CALL_H_
