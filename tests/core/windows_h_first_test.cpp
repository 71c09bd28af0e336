// Every core header must compile after <windows.h>, whose macros (min, max,
// ERROR, DELETE, CreateFile, ...) break names they happen to match.
#ifdef _WIN32
#include <windows.h>
#endif

#include "core/error.h"
#include "core/files.h"
#include "core/http.h"
#include "core/http_content.h"
#include "core/http_router.h"
#include "core/http_server.h"
#include "core/http_static.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/platform/browser.h"
#include "core/platform/clock.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/net.h"
#include "core/platform/process.h"
#include "core/platform/random.h"
#include "core/text.h"
#include "core/timefmt.h"
