/* exit_code_win.exe COMMAND LINE: runs the command line as a Windows process with this program's
 * standard streams and exits with the exit code Windows gives that process.
 *
 * tools/wine-run starts every program through it. Once a program's Windows side has ended, Wine
 * gives what is left of its Unix process half a second to go and then kills it; on a busy machine
 * that kill, not the program, is what the Unix parent sees (exit -9 after a program that passed).
 * The code read here is the one the program returned or crashed with, kill or no kill.
 *
 * The program runs in a job that closes with this process: when a test or a script kills the
 * launcher, the program goes with it, as it did when it was the process killed. What the program
 * starts stays out of the job and lives on its own terms, as before. Exit 127 when the program
 * cannot be started. */
#include <windows.h>

#include <stdio.h>

/* The command line after this program's own name, as the parent wrote it. */
static wchar_t* after_own_name(wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

static HANDLE job_killed_with_us(void) {
  HANDLE job = CreateJobObjectW(NULL, NULL);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (job && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    job = NULL;
  }
  return job;
}

/* Wine now and then fails to bring a new process up (ERROR_INTERNAL_ERROR: the process died before
 * its Windows side began, seen on a loaded machine). None of the program ran, so starting it again
 * changes nothing it does; any other failure is the caller's to see. */
static BOOL start_suspended(wchar_t* command, PROCESS_INFORMATION* child) {
  for (int attempt = 1;; ++attempt) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &startup, child)) return TRUE;
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 5) {
      SetLastError(error);
      return FALSE;
    }
    fprintf(stderr, "exit_code_win: %ls did not come up (error %lu), starting it again\n", command, error);
    Sleep(200 * attempt);
  }
}

int wmain(void) {
  wchar_t* command = after_own_name(GetCommandLineW());
  if (!*command) {
    fputs("usage: exit_code_win PROGRAM [ARGS...]\n", stderr);
    return 127;
  }
  HANDLE job = job_killed_with_us();
  if (!job) {
    fprintf(stderr, "exit_code_win: cannot make a job for the program (error %lu)\n", GetLastError());
    return 127;
  }
  PROCESS_INFORMATION child;
  if (!start_suspended(command, &child)) {
    fprintf(stderr, "exit_code_win: cannot start %ls (error %lu)\n", command, GetLastError());
    return 127;
  }
  /* In the job before its first instruction, so that no kill of the launcher can miss it. */
  if (!AssignProcessToJobObject(job, child.hProcess)) {
    fprintf(stderr, "exit_code_win: cannot put %ls in a job (error %lu)\n", command, GetLastError());
    TerminateProcess(child.hProcess, 127);
    return 127;
  }
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  if (code >= 0xC0000000u) fprintf(stderr, "exit_code_win: %ls ended by exception 0x%08lx\n", command, code);
  ExitProcess(code);
}
