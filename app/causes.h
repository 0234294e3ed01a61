// The second line of a failure: what exactly went wrong, for standard error.
//
// The program's own failure texts ("Invalid or corrupted module!", "You need
// the base requirement of an OPL2!") stay as they are on standard output;
// each is followed by one of these lines, naming the file or the setting and
// the cause, so that a listener knows what to mend.
#pragma once

#include <string>

namespace app {

// (Why a file did not load is the fault its format's opener gives:
// playback/formats.h.)

// Why the sound start failed, when a setting explains it: a chip-less card,
// an ibk_file or ibk_drum_file that cannot be read or is no IBK bank, an
// fm_port where no chip answers, a chip_port the driver does not search.
// Names the setting and the file it was read from. "" when no setting
// explains it.
std::string sound_failure_line();

}  // namespace app
