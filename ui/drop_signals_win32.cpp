/*
 * Implements the hold as a no-op, so a drop here never stops early.
 */
#include "ui/drop_signals.h"

namespace pagewash {

struct EndingSignalsHeldForDrop::Hold {};

EndingSignalsHeldForDrop::EndingSignalsHeldForDrop() = default;

EndingSignalsHeldForDrop::~EndingSignalsHeldForDrop() = default;

bool EndingSignalsHeldForDrop::Pending() const { return false; }

}  // namespace pagewash
