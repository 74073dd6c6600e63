// Whether a test program runs under Wine rather than on Windows or Linux. cmake/wine-run.sh,
// which runs the Windows tests, says so through MURLO_WINE. A test that meets a known gap of
// Wine skips with a reason that names the gap.
#pragma once

namespace testing_support {

bool UnderWine();

}  // namespace testing_support
