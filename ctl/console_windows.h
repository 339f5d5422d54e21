// ovik3ctl's output to a Windows console.
#pragma once

namespace ctl {

// From here on, what the program prints to a console goes to it as UTF-16.
void WriteConsolesAsUtf16();

} // namespace ctl
