// Without the library: what a host is told, and how it gets it.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Tavrix;
using static Wire;

static class MissingTests
{
    // Without the library (no .config beside the program, nothing on
    // LD_LIBRARY_PATH): the first call's error, naming the call, where the
    // library is looked for and what to set, is the one that escapes a
    // using block; Close and Dispose throw nothing. TAVRIX_SESSION_DIR names
    // the folder of libtavrix-session.so: set as LD_LIBRARY_PATH, as the
    // message says, a child of this program opens a session.
    public static Dictionary<string, Action> Tests()
    {
        var firstCalls = new[]
        {
            Tuple.Create("threaded", "Mem_Connect: ", "libtavrix.so", (Action)(() =>
            {
                using (var client = new ThreadedClient())
                    client.Connect("127.0.0.1", 9);
            })),
            Tuple.Create("direct", "Mem_Connect: ", "lib/tavrix-direct/", (Action)(() =>
            {
                using (var client = new DirectClient())
                    client.Connect("127.0.0.1", 9);
            })),
            Tuple.Create("session", "Tavrix_Open: ", "libtavrix-session.so", (Action)(() =>
            {
                using (var session = new Session("127.0.0.1", 9))
                    session.Register(1);
            })),
        };
        var tests = new Dictionary<string, Action>();
        foreach (var call in firstCalls)
        {
            var each = call;
            tests.Add("no library, " + each.Item1 + ": the first call's error with the fix", () =>
            {
                var error = Check.Throws<DllNotFoundException>(each.Item4, each.Item1);
                foreach (string part in new[] { each.Item2, each.Item3, "LD_LIBRARY_PATH", "dllmap", "build/linux/" + each.Item1 + "/",
                    "runtimes/linux-x64/native/", "TavrixTests.exe.config" })
                    Check.True(error.Message.Contains(part), "the message names " + part + ": " + error.Message);
                Check.True(error.Message.StartsWith(each.Item2), "the first call's: " + error.Message);
            });
        }
        tests.Add("no library: Close and Dispose throw nothing", () =>
        {
            var client = new ThreadedClient();
            client.Close();
            client.Dispose();
            new DirectClient().Dispose();
        });
        tests.Add("no library: found on LD_LIBRARY_PATH, as the message says", () =>
        {
            string folder = Environment.GetEnvironmentVariable("TAVRIX_SESSION_DIR");
            Check.True(!string.IsNullOrEmpty(folder), "TAVRIX_SESSION_DIR set");
            var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                "--debug \"" + typeof(Program).Assembly.Location + "\" session-on-path")
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            start.EnvironmentVariables["LD_LIBRARY_PATH"] = folder;
            using (var child = Process.Start(start))
            {
                string output = child.StandardOutput.ReadToEnd() + child.StandardError.ReadToEnd();
                child.WaitForExit();
                Check.Equal(0, child.ExitCode, "the child's exit (" + output.Trim() + ")");
            }
        });
        return tests;
    }
}
