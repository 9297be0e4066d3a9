// tavrix-server on 127.0.0.1 and a port of the system's choosing, stopped by
// its pid.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

sealed class ReferenceServer : IDisposable
{
    [DllImport("libc", SetLastError = true)]
    static extern int kill(int pid, int signal);

    static readonly Regex Ready = new Regex(@"listening on ([0-9.]+):([0-9]+)");
    readonly Process process;
    public readonly int Port;

    public ReferenceServer()
    {
        string program = Environment.GetEnvironmentVariable("TAVRIX_SERVER");
        if (string.IsNullOrEmpty(program))
            throw new Exception("TAVRIX_SERVER not set");
        // setpriv execs the server in its own process, which gets SIGTERM
        // when this one ends, however it ends.
        var start = new ProcessStartInfo("setpriv", "--pdeathsig TERM \"" + program + "\" --address 127.0.0.1 --port 0")
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        process = Process.Start(start);
        string line = process.StandardOutput.ReadLine() ?? "";
        Match match = Ready.Match(line);
        if (!match.Success)
        {
            Dispose();
            throw new Exception("tavrix-server did not report its port: " + line);
        }
        Port = int.Parse(match.Groups[2].Value);
    }

    public void Dispose()
    {
        if (!process.HasExited)
            kill(process.Id, 15);
        process.WaitForExit();
        process.Dispose();
    }
}
