#pragma once

#include <vorna/types.h>

void cred_init();
