/*
 * Declares the text the dispatcher prints for h, help and --help.
 */
#pragma once

namespace tmbr {
extern const char* const HelpMessageWindows;
}
