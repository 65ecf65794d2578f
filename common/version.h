// The programs' versions: the one definition that each version resource and
// each program's name in its diagnostic record take. Preprocessor text only:
// the resource compiler reads this file too.
#pragma once

// File and product version, as the four numbers of a version resource.
#define DRVN_CONTROLLER_VERSION 0, 0, 4, 0
#define DRVN_UTILITY_VERSION 0, 0, 3, 0

// A version's four numbers as its text: "0.0.4.0".
#define DRVN_VERSION_TEXT_OF(a, b, c, d) #a "." #b "." #c "." #d
#define DRVN_VERSION_TEXT(version) DRVN_VERSION_TEXT_OF(version)
