// Lets a test make the next formatting calls fail, through the linker's
// --wrap=Fmt, so that the driver's formatting error sites can be reached.
#pragma once

namespace fmt_failure {
void Arm(); // every Fmt call fails until Disarm
void Disarm();
} // namespace fmt_failure
