// The architecture's own page header, with the test direct map beside this file.
#pragma once

#include "../../../include/arch/page.h"
