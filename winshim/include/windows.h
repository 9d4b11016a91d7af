// Umbrella header of the compatibility layer: the Windows-style API the stack is written against.
#pragma once
#include "winshim/types.h"
#include "winshim/debug.h"
#include "winshim/files.h"
#include "winshim/memory.h"
#include "winshim/module.h"
#include "winshim/profile.h"
#include "winshim/registry.h"
#include "winshim/strings.h"
#include "winshim/sync.h"
#include "winshim/thread.h"
#include "winshim/time.h"
