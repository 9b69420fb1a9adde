#pragma once
// Every record that crosses the page bridge, for code that binds them all.
#include "app/account.h"
#include "app/catalog_view.h"
#include "app/install.h"
#include "app/news.h"
#include "app/release_history.h"
