// The built-in serializer: tables as JSON text, one key and value at a time.
#pragma once

#include "services/dos/serializer.h"

// The entry points of the JSON serializer (the adapter named "default").
const serializeradapterinfo *GetDefaultSerializer();
