/*
 * Decides whether an engine call may proceed, turning a negative storage status into the refusal
 * code.
 */
#include "engines/engine_call.h"

namespace qn {

namespace {

int16_t Refuse(QNEngine& engine, const QNStorage& storage) {
  engine.status = storage.status;
  return engine.status.GetStatusCode();
}

}  // namespace

EngineCall::EngineCall(QNEngine& engine, QNStorage& input, QNStorage& output)
    : inputGuard(input), refusal(QN_SUCCESS) {
  if (input.status.GetStatusCode() < 0) {
    refusal = Refuse(engine, input);
    return;
  }
  // After an input refusal the optional stays empty, so destruction has no output to close.
  outputGuard.emplace(output);
  if (output.status.GetStatusCode() < 0) refusal = Refuse(engine, output);
}

}  // namespace qn
