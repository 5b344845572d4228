// Test hook of the gauge control.
#ifndef QUARNELITE_HOST_GAUGE_INTERNAL_H_
#define QUARNELITE_HOST_GAUGE_INTERNAL_H_

namespace qn {

// Makes the library forget that QNGaugeInit succeeded, so that a test can
// initialise it again (for another display, or to make it fail). The class
// stays registered; the test unregisters it when it needs to.
void ForgetGaugeInitialisation();

}  // namespace qn

#endif  // QUARNELITE_HOST_GAUGE_INTERNAL_H_
