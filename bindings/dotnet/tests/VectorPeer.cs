// bindings/vector_peer.py, run by its Python: `port N`, then `recv HEX` for
// every datagram it took.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading.Tasks;

sealed class VectorPeer : IDisposable
{
    readonly Process process;
    public readonly int Port;

    public VectorPeer(string script)
    {
        string python = Environment.GetEnvironmentVariable("TAVRIX_PYTHON") ?? "python3";
        process = Process.Start(new ProcessStartInfo(python, "\"" + script + "\"")
        {
            UseShellExecute = false,
            RedirectStandardInput = true,
            RedirectStandardOutput = true,
        });
        Port = int.Parse(Line().Split(' ')[1]);
    }

    string Line()
    {
        Task<string> line = process.StandardOutput.ReadLineAsync();
        if (!line.Wait(10000) || line.Result == null)
            throw new Exception("the vector peer said nothing for 10 s");
        return line.Result;
    }

    // The hex of every datagram the peer took before the marker.
    public List<string> ReceivedUntil(string marker)
    {
        var seen = new List<string>();
        for (string line = Line(); line != "recv " + marker; line = Line())
            seen.Add(line.Substring(5));
        return seen;
    }

    public void Dispose()
    {
        process.StandardInput.Close();
        process.WaitForExit(10000);
        process.Dispose();
    }
}
