// Windows-style name of the socket header: the socket names of the compatibility layer.
#pragma once
#include "winshim/sockets.h"
