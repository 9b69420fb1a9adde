/* A demo product: records that it was started (with its command line) in
 * "last-launch.txt" beside itself, then exits 0. "--wait=MS" keeps it running
 * for that many milliseconds first. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (wcsncmp(argv[i], L"--wait=", 7) == 0) Sleep((DWORD)_wtoi(argv[i] + 7));
    }
    wchar_t path[MAX_PATH + 32];
    DWORD len = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return 1;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return 1;
    wcscpy(slash + 1, L"last-launch.txt");
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return 1;
    const wchar_t* line = GetCommandLineW();
    char utf8[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8 - 2, NULL, NULL);
    if (n > 0) {
        utf8[n - 1] = '\r';
        utf8[n] = '\n';
        DWORD written = 0;
        WriteFile(h, utf8, (DWORD)n + 1, &written, NULL);
    }
    CloseHandle(h);
    return 0;
}
