// Everything a test of the real library needs: library folders and loading, the scripted
// center's control, text, JSON and file helpers.
#pragma once

#include "json_reader.h"
#include "scripted_control.h"
#include "test_callbacks.h"
#include "test_files.h"
#include "test_library.h"
#include "test_text.h"
