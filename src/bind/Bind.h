#pragma once
// The binding layer in one include: states, classes, functions, references and conversions.
// See docs/binding-layer.md.

#include "bind/BeatDriver.h"
#include "bind/Class.h"
#include "bind/Error.h"
#include "bind/Function.h"
#include "bind/LuaState.h"
#include "bind/Object.h"
#include "bind/Ref.h"
#include "bind/Stack.h"
#include "bind/StackGuard.h"
