/*
 * vantelo-wine-exitcode.exe RESULT-FILE PROGRAM [ARGUMENT...]
 *
 * Runs inside Wine. Starts PROGRAM with the ARGUMENTs (each quoted by the
 * Windows command-line rules), waits for it and writes its exit code to
 * RESULT-FILE as "exit <code>", or "start-error <code> <message>" when the
 * program could not be started. The launcher needs this relay because a Unix
 * exit status keeps only the low 8 bits of a Windows exit code (1603, 3010).
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* Appends `arg` to `out` so that CommandLineToArgvW reads it back unchanged. */
static void appendQuoted(wchar_t *out, size_t *len, const wchar_t *arg) {
    int needQuotes = (*arg == L'\0') || wcspbrk(arg, L" \t\n\v\"") != NULL;
    if (!needQuotes) {
        size_t n = wcslen(arg);
        wmemcpy(out + *len, arg, n);
        *len += n;
        return;
    }
    out[(*len)++] = L'"';
    for (const wchar_t *p = arg;; ++p) {
        size_t slashes = 0;
        while (*p == L'\\') {
            ++p;
            ++slashes;
        }
        if (*p == L'\0') {
            /* Backslashes before the closing quote are doubled. */
            for (size_t i = 0; i < slashes * 2; ++i) out[(*len)++] = L'\\';
            break;
        }
        if (*p == L'"') {
            for (size_t i = 0; i < slashes * 2 + 1; ++i) out[(*len)++] = L'\\';
        } else {
            for (size_t i = 0; i < slashes; ++i) out[(*len)++] = L'\\';
        }
        out[(*len)++] = *p;
    }
    out[(*len)++] = L'"';
}

static void writeResult(const wchar_t *path, const char *text) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(f);
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) {
        fputs("usage: vantelo-wine-exitcode RESULT-FILE PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    size_t cap = 1;
    for (int i = 2; i < argc; ++i) cap += wcslen(argv[i]) * 2 + 3;
    wchar_t *cmdline = calloc(cap, sizeof(wchar_t));
    if (cmdline == NULL) return 3;
    size_t len = 0;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) cmdline[len++] = L' ';
        appendQuoted(cmdline, &len, argv[i]);
    }
    cmdline[len] = L'\0';

    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    ZeroMemory(&pi, sizeof pi);
    if (!CreateProcessW(NULL, cmdline, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        DWORD err = GetLastError();
        wchar_t wmsg[512] = L"";
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0, wmsg,
                       sizeof wmsg / sizeof wmsg[0], NULL);
        char msg[1024] = "";
        WideCharToMultiByte(CP_UTF8, 0, wmsg, -1, msg, sizeof msg, NULL, NULL);
        /* FormatMessage ends its text with a line break. */
        size_t n = strlen(msg);
        while (n > 0 && (msg[n - 1] == '\n' || msg[n - 1] == '\r' || msg[n - 1] == ' ')) msg[--n] = '\0';
        char line[1200];
        snprintf(line, sizeof line, "start-error %lu %s", (unsigned long)err, msg);
        writeResult(argv[1], line);
        return 1;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    char line[64];
    snprintf(line, sizeof line, "exit %lu", (unsigned long)code);
    writeResult(argv[1], line);
    return 0;
}
