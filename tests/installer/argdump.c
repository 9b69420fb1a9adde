/* Test program (Windows): writes each of its arguments on a line of its own
 * to the file named by %ARGDUMP_OUT%, then exits with the code in
 * %ARGDUMP_EXIT% (0 when unset). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int wmain(int argc, wchar_t **argv) {
    wchar_t out[1024];
    if (GetEnvironmentVariableW(L"ARGDUMP_OUT", out, 1024) > 0) {
        HANDLE f = CreateFileW(out, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            for (int i = 1; i < argc; ++i) {
                char line[4096];
                int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, line, sizeof line - 1, NULL, NULL);
                if (n <= 0) continue;
                line[n - 1] = '\n';
                DWORD written = 0;
                WriteFile(f, line, (DWORD)n, &written, NULL);
            }
            CloseHandle(f);
        }
    }
    wchar_t code[32];
    if (GetEnvironmentVariableW(L"ARGDUMP_EXIT", code, 32) > 0) return (int)wcstoul(code, NULL, 10);
    return 0;
}
