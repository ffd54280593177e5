// The HTTP layer in one include: settings, URL helpers, the client with
// get/download, and the remote range reader.
#pragma once

#include "core/http/client.h"
#include "core/http/options.h"
#include "core/http/url.h"
#include "core/range_reader.h"
