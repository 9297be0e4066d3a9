// The cases both legacy clients run: arguments turned away, calls before
// Connect or after Close, ...Async calls returning before the answer, and the
// places Windows looks for the library.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;
using Tavrix;
using static Wire;

static class LegacyCases
{
    // Cases that need no server: each is turned away before the call.
    public static Dictionary<string, Action> ArgumentCases(Action<string, int, int> connect,
        Func<int, uint, int, object> read, Func<int, uint, byte[], object> write, Action<byte[]> send,
        Func<int, object> register, int maxData)
    {
        return new Dictionary<string, Action>
        {
            { "read 7993", () => read(0, 0, 7993) },
            { "read -1", () => read(0, 0, -1) },
            { "read area 256", () => read(256, 0, 1) },
            { "write 7993 bytes", () => write(0, 0, new byte[7993]) },
            { "write null", () => write(0, 0, null) },
            { "send one byte too many", () => send(new byte[maxData + 1]) },
            { "send null", () => send(null) },
            { "register 256", () => register(256) },
            { "connect port 65536", () => connect("127.0.0.1", 65536, 0) },
            { "connect local port -1", () => connect("127.0.0.1", 9, -1) },
            { "connect three fields", () => connect("127.0.0", 9, 0) },
            { "connect field 256", () => connect("127.0.0.256", 9, 0) },
            { "connect host name", () => connect("localhost", 9, 0) },
        };
    }


    // Each call, before Connect or after Close: NotConnectedException at
    // once, the ...Async form a task already failed with it; nothing sent.
    public static void CheckNotConnected(Dictionary<string, Action> calls, RawPeer peer, Action<string, int> connect,
        Action<byte[]> send)
    {
        foreach (var call in calls)
        {
            var clock = Stopwatch.StartNew();
            Check.Throws<NotConnectedException>(call.Value, call.Key);
            Check.True(clock.ElapsedMilliseconds < 500, call.Key + " took " + clock.ElapsedMilliseconds + " ms");
        }
        connect("127.0.0.1", peer.Port);
        send(Ascii("marker"));
        Check.Bytes(Concat(new byte[] { 5, 6, 0 }, Ascii("marker")), peer.Receive(), "the first datagram sent");
    }

    public static Dictionary<string, Action> NotConnectedCalls(Func<int, object> register, Func<int, uint, int, object> read,
        Func<int, uint, byte[], object> write, Action<byte[]> send, Func<Task> registerAsync, Func<Task> readAsync,
        Func<Task> writeAsync, Func<Task> sendAsync)
    {
        Func<Func<Task>, Action> completedFailed = start => () =>
        {
            Task task = start();
            Check.True(task.IsFaulted, "the task failed at once");
            task.Wait();
        };
        return new Dictionary<string, Action>
        {
            { "Register", () => register(1) },
            { "Read", () => read(3, 16, 4) },
            { "Write", () => write(3, 16, new byte[] { 1 }) },
            { "Send", () => send(new byte[] { 1 }) },
            { "RegisterAsync", completedFailed(registerAsync) },
            { "ReadAsync", completedFailed(readAsync) },
            { "WriteAsync", completedFailed(writeAsync) },
            { "SendAsync", completedFailed(sendAsync) },
        };
    }

    // Each ...Async call returns to the caller before the peer has even taken
    // the request, and completes with the peer's answer.
    public static void CheckAsyncReturnsAtOnce(RawPeer peer, Func<Task<int>> register, Func<Task<byte[]>> read,
        Func<Task<int>> write, Func<Task> send, Func<Task<PushedMessage>> receive)
    {
        Task<int> registering = register();
        Check.True(!registering.IsCompleted, "RegisterAsync returned done");
        byte[] request = peer.Receive();
        Check.Bytes(new byte[] { 6, 1 }, request, "registration request");
        peer.Answer(request, 2);
        Check.Equal(2, Check.Result(registering, "RegisterAsync"), "RegisterAsync");

        Task<byte[]> reading = read();
        Check.True(!reading.IsCompleted, "ReadAsync returned done");
        request = peer.Receive();
        Check.Bytes(new byte[] { 1, 3, 0x10, 0, 0, 0, 4, 0 }, request, "read request");
        peer.Answer(request, Ascii("wxyz"));
        Check.Bytes(Ascii("wxyz"), Check.Result(reading, "ReadAsync"), "ReadAsync");

        Task<int> writing = write();
        Check.True(!writing.IsCompleted, "WriteAsync returned done");
        request = peer.Receive();
        Check.Bytes(new byte[] { 3, 3, 0x10, 0, 0, 0, 2, 0, (byte)'o', (byte)'k' }, request, "write request");
        peer.Answer(request, 7);
        Check.Equal(7, Check.Result(writing, "WriteAsync"), "WriteAsync");

        Check.True(send().Wait(10000), "SendAsync done");
        Check.Bytes(Concat(new byte[] { 5, 4, 0 }, Ascii("ping")), peer.Receive(), "data message");

        Task<PushedMessage> receiving = receive();
        Check.True(!receiving.IsCompleted, "ReceiveAsync returned done with nothing pushed");
        peer.Send(PushedData);
        byte[] pushed = Check.Result(receiving, "ReceiveAsync").Data;
        Check.Bytes(Ascii("xy"), pushed.Skip(pushed.Length - 2).ToArray(), "pushed data");
    }

    // Library.Candidates with the variables set and a real folder: the
    // places Windows tries, in order.
    public static void CheckCandidates()
    {
        string folder = Path.Combine(Path.GetTempPath(), "tavrix-candidates-" + Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(folder);
        try
        {
            var variables = new Dictionary<string, string> { { "TAVRIX_LIBRARY_DIR", "dir" }, { "TAVRIX_PREFIX", "prefix" } };
            Func<string, string> environment = name => variables.ContainsKey(name) ? variables[name] : null;
            // The package's folder last: beside the assembly, then two above.
            string here = Path.GetDirectoryName(Path.GetFullPath(typeof(Library).Assembly.Location));
            Func<string, string, string> package = (root, build) =>
                Path.GetFullPath(Path.Combine(root, "runtimes", "win-x86", "native", build, "tavrix.dll"));
            Check.Equal(string.Join("|", Path.Combine("dir", "direct", "tavrix.dll"), Path.Combine("dir", "tavrix.dll"),
                    Path.Combine("prefix", "direct", "tavrix.dll"), "tavrix.dll", package(here, "direct"),
                    package(Path.Combine(here, "..", ".."), "direct")),
                string.Join("|", Library.Candidates("direct", null, environment)), "without a path");
            Check.Equal(string.Join("|", Path.Combine(folder, "threaded", "tavrix.dll"), Path.Combine(folder, "tavrix.dll")),
                string.Join("|", Library.Candidates("threaded", folder, environment)), "a folder given");
            Check.Equal("file.dll", string.Join("|", Library.Candidates("threaded", "file.dll", environment)), "a file given");
            Check.Equal("tavrix.dll", Library.Candidates("threaded", null, name => null)[0], "nothing set");
            string fix = Library.HowToFix("threaded");
            Check.True(fix.Contains("TAVRIX_LIBRARY_DIR") && fix.Contains("TAVRIX_PREFIX") && fix.Contains("Library.Load"), fix);
            Check.Throws<ArgumentException>(() => Library.Candidates("other", null, environment), "another build");
            if (Environment.OSVersion.Platform != PlatformID.Win32NT)
                Check.Throws<PlatformNotSupportedException>(() => Library.Load("threaded"), "Load elsewhere");
        }
        finally
        {
            Directory.Delete(folder);
        }
    }

    // ReceiveAsync with nothing pushed, cancelled: awaited, it throws
    // OperationCanceledException itself, as a session's cancel does.
    public static void CheckReceiveCancelled(Func<CancellationToken, Task<PushedMessage>> receive)
    {
        using (var cancelling = new CancellationTokenSource())
        {
            Task<PushedMessage> receiving = receive(cancelling.Token);
            cancelling.Cancel();
            var error = Check.Awaited<OperationCanceledException>(receiving, "the cancelled ReceiveAsync");
            Check.True(receiving.IsCanceled, "the task is cancelled");
            Check.Equal(cancelling.Token, error.CancellationToken, "the token carried");
        }
    }
}
