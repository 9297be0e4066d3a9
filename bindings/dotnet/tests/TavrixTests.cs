// The .NET kit against the reference server, one build per process:
//   mono TavrixTests.exe threaded|direct
// TAVRIX_SERVER names tavrix-server. The library is the tavrix.dll the
// program's DllImport finds (its .config maps it to the build under test).
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Tavrix;

static class Check
{
    public static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    public static void Bytes(byte[] expected, byte[] actual, string what)
    {
        if (actual == null || !expected.SequenceEqual(actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, Hex(expected), Hex(actual)));
    }

    public static string Hex(byte[] bytes)
    {
        return bytes == null ? "null" : BitConverter.ToString(bytes);
    }

    public static T Throws<T>(Action call, string what) where T : Exception
    {
        try
        {
            call();
        }
        catch (T expected)
        {
            return expected;
        }
        catch (Exception other)
        {
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, typeof(T).Name, other));
        }
        throw new Exception(string.Format("{0}: expected {1}, nothing thrown", what, typeof(T).Name));
    }

    // Polls until `poll` gives something other than null, for up to 2 s.
    public static T WaitFor<T>(Func<T> poll, string what) where T : class
    {
        var clock = Stopwatch.StartNew();
        while (clock.ElapsedMilliseconds < 2000)
        {
            T value = poll();
            if (value != null)
                return value;
            Thread.Sleep(5);
        }
        throw new Exception(what + ": nothing within 2 s");
    }
}

// tavrix-server on 127.0.0.1 and a port of the system's choosing, stopped by
// its pid.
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

// A second client of the server, speaking the messages by hand.
sealed class RawClient : IDisposable
{
    readonly UdpClient socket = new UdpClient(new IPEndPoint(IPAddress.Loopback, 0));
    readonly IPEndPoint server;

    public RawClient(int serverPort)
    {
        socket.Client.ReceiveTimeout = 2000;
        server = new IPEndPoint(IPAddress.Loopback, serverPort);
    }

    public void Send(params byte[] datagram)
    {
        socket.Send(datagram, datagram.Length, server);
    }

    public byte[] Receive()
    {
        IPEndPoint from = null;
        return socket.Receive(ref from);
    }

    public byte[] Exchange(params byte[] datagram)
    {
        Send(datagram);
        return Receive();
    }

    public void Dispose()
    {
        socket.Close();
    }
}

static class Program
{
    const uint Outside = 0xFFFFFF00; // beyond every area of the server: reads go unanswered

    static byte[] Ascii(string text)
    {
        return Encoding.ASCII.GetBytes(text);
    }

    static byte[] Concat(params byte[][] parts)
    {
        return parts.SelectMany(part => part).ToArray();
    }

    // A raw client registered with the server, so that it sees what the
    // client under test sends and the client under test what it stores.
    static RawClient Registered(ReferenceServer server)
    {
        var raw = new RawClient(server.Port);
        Check.Bytes(new byte[] { 7, 1 }, raw.Exchange(6, 1), "raw registration");
        return raw;
    }

    static readonly byte[] PushedWrite = { 3, 2, 0x10, 1, 0, 0, 3, 0, (byte)'a', (byte)'b', (byte)'c' };
    static readonly byte[] PushedData = { 5, 2, 0, (byte)'x', (byte)'y' };

    // Cases that need no server: each is turned away before the call.
    static IEnumerable<KeyValuePair<string, Action>> ArgumentCases(Func<string, int, int, object> connect,
        Func<int, uint, int, object> read, Func<int, uint, byte[], object> write, Action<byte[]> send,
        Func<int, object> register, int maxData)
    {
        var cases = new Dictionary<string, Action>
        {
            { "read 7993", () => read(0, 0, 7993) },
            { "read -1", () => read(0, 0, -1) },
            { "read area 256", () => read(256, 0, 1) },
            { "read area -1", () => read(-1, 0, 1) },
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
        return cases;
    }

    static void CheckArguments(IEnumerable<KeyValuePair<string, Action>> cases)
    {
        foreach (var item in cases)
            Check.Throws<ArgumentException>(item.Value, item.Key);
    }

    static Dictionary<string, Action> ThreadedTests()
    {
        var client = new ThreadedClient();
        Action<Action<ReferenceServer>> withServer = body =>
        {
            using (var server = new ReferenceServer())
            {
                client.Connect("127.0.0.1", server.Port);
                try { body(server); }
                finally { client.Close(); }
            }
        };
        return new Dictionary<string, Action>
        {
            { "arguments are checked before the call", () => CheckArguments(ArgumentCases(
                (a, p, l) => { client.Connect(a, p, l); return null; }, (a, d, l) => client.Read(a, d, l),
                (a, d, b) => client.Write(a, d, b), client.Send, r => client.Register(r), ThreadedClient.MaxData)) },
            { "unconnected: send fails and nothing waits", () =>
                {
                    client.Close();
                    Check.Throws<SendFailedException>(() => client.Send(Ascii("abc")), "send");
                    Check.Equal(null, client.Receive(), "receive");
                } },
            { "register, write, read", () => withServer(server =>
                {
                    Check.Equal(1, client.Register(1), "first registration");
                    Check.Equal(2, client.Register(1), "second registration");
                    Check.Equal(1, client.Write(3, 0x102, Ascii("hello")), "write status");
                    Check.Bytes(Ascii("hello"), client.Read(3, 0x102, 5), "read");
                    Check.Bytes(new byte[0], client.Read(3, 0x102, 0), "read of 0");
                }) },
            { "largest block, with the top address bit set", () => withServer(server =>
                {
                    byte[] block = Enumerable.Range(0, Client.MaxBlock).Select(i => (byte)(i % 251)).ToArray();
                    Check.Equal(1, client.Write(1, 0, block), "write status");
                    Check.Bytes(block, client.Read(1, 0, Client.MaxBlock), "read");
                    Check.Equal(0, client.Write(0, 0x80000000, Ascii("x")), "status outside the area");
                }) },
            { "unanswered read raises NoAnswerException after three sends", () => withServer(server =>
                {
                    var clock = Stopwatch.StartNew();
                    Check.Throws<NoAnswerException>(() => client.Read(0, Outside, 4), "read");
                    if (clock.ElapsedMilliseconds < 2900)
                        throw new Exception("gave up after " + clock.ElapsedMilliseconds + " ms");
                }) },
            { "a second read while one waits is refused, other kinds go ahead", () => withServer(server =>
                {
                    Exception waitingResult = null;
                    var started = new ManualResetEventSlim();
                    var waiting = new Thread(() =>
                    {
                        started.Set();
                        try { client.Read(0, Outside, 4); }
                        catch (Exception e) { waitingResult = e; }
                    });
                    waiting.Start();
                    started.Wait();
                    // The waiting read holds its claim for about 3 s.
                    Check.WaitFor(() =>
                    {
                        try { client.Read(0, 0, 4); }
                        catch (RefusedException refused) { return refused; }
                        return null;
                    }, "refusal of the second read");
                    Check.Equal(1, client.Write(0, 0, Ascii("w")), "write meanwhile");
                    waiting.Join();
                    Check.Equal(typeof(NoAnswerException), waitingResult == null ? null : waitingResult.GetType(),
                                "the waiting read");
                }) },
            { "pushed messages arrive as the library's bytes", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        Check.Equal((byte)4, other.Exchange(PushedWrite)[0], "raw write answer");
                        other.Send(PushedData);
                        Check.Bytes(PushedWrite.Skip(1).ToArray(), Check.WaitFor(client.Receive, "write"), "write");
                        Check.Bytes(PushedData.Skip(1).ToArray(), Check.WaitFor(client.Receive, "data"), "data");
                        Check.Equal(null, client.Receive(), "nothing more");
                    }
                }) },
            { "send reaches the other client", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        client.Send(Ascii("to the other"));
                        Check.Bytes(Concat(new byte[] { 5, 12, 0 }, Ascii("to the other")), other.Receive(), "forwarded");
                        client.Send(new byte[ThreadedClient.MaxData]);
                        Check.Equal(3 + ThreadedClient.MaxData, other.Receive().Length, "largest data message");
                    }
                }) },
        };
    }

    static Dictionary<string, Action> DirectTests()
    {
        var client = new DirectClient();
        Action<Action<ReferenceServer>> withServer = body =>
        {
            using (var server = new ReferenceServer())
            {
                client.Connect("127.0.0.1", server.Port);
                body(server);
            }
        };
        return new Dictionary<string, Action>
        {
            { "arguments are checked before the call", () => CheckArguments(ArgumentCases(
                (a, p, l) => { client.Connect(a, p, l); return null; }, (a, d, l) => client.Read(a, d, l),
                (a, d, b) => client.Write(a, d, b), client.Send, r => client.Register(r), DirectClient.MaxData)) },
            { "register, write, read", () => withServer(server =>
                {
                    Check.Equal(1, client.Register(1), "first registration");
                    Check.Equal(2, client.Register(1), "second registration");
                    Check.Equal(1, client.Write(3, 0x102, Ascii("hello")), "write status");
                    Check.Bytes(Ascii("hello"), client.Read(3, 0x102, 5), "read");
                    Check.Bytes(new byte[0], client.Read(3, 0x102, 0), "read of 0");
                    Check.Equal(0, client.Write(0, 0x80000000, Ascii("x")), "status outside the area");
                }) },
            { "unanswered read raises NoAnswerException after about one second", () => withServer(server =>
                {
                    var clock = Stopwatch.StartNew();
                    Check.Throws<NoAnswerException>(() => client.Read(0, Outside, 4), "read");
                    if (clock.ElapsedMilliseconds < 900)
                        throw new Exception("gave up after " + clock.ElapsedMilliseconds + " ms");
                }) },
            { "pushed messages arrive as records", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        Check.Equal((byte)4, other.Exchange(PushedWrite)[0], "raw write answer");
                        other.Send(PushedData);
                        PushedMessage write = Check.WaitFor(client.Receive, "write");
                        Check.Equal("2 0x110", write.Area + " 0x" + write.Address.ToString("x"), "write's place");
                        Check.Bytes(Ascii("abc"), write.Data, "write's data");
                        PushedMessage data = Check.WaitFor(client.Receive, "data");
                        Check.Equal("0 0x0", data.Area + " 0x" + data.Address.ToString("x"), "data's place");
                        Check.Bytes(Ascii("xy"), data.Data, "data");
                        Check.Equal(null, client.Receive(), "nothing more");
                        client.Send(new byte[DirectClient.MaxData]);
                        Check.Equal(3 + DirectClient.MaxData, other.Receive().Length, "largest data message");
                    }
                }) },
            { "threads at once each get their own answer", () => withServer(server =>
                {
                    // Every answer is the first datagram to arrive: calls that
                    // overlapped would take each other's.
                    const int Rounds = 200;
                    var failures = new List<string>();
                    var threads = Enumerable.Range(0, 4).Select(t => new Thread(() =>
                    {
                        byte[] mine = Enumerable.Repeat((byte)(0x41 + t), 16).ToArray();
                        try
                        {
                            Check.Equal(1, client.Write(5, (uint)(t * 16), mine), "write");
                            for (int round = 0; round < Rounds; round++)
                                Check.Bytes(mine, client.Read(5, (uint)(t * 16), 16), "thread " + t + " read");
                        }
                        catch (Exception e)
                        {
                            lock (failures) failures.Add(e.Message);
                        }
                    })).ToList();
                    threads.ForEach(thread => thread.Start());
                    threads.ForEach(thread => thread.Join());
                    if (failures.Count > 0)
                        throw new Exception(string.Join("; ", failures));
                }) },
        };
    }

    static int Main(string[] args)
    {
        if (args.Length != 1 || (args[0] != "threaded" && args[0] != "direct"))
        {
            Console.Error.WriteLine("usage: TavrixTests.exe threaded|direct");
            return 2;
        }
        var tests = args[0] == "threaded" ? ThreadedTests() : DirectTests();
        int failed = 0;
        foreach (var test in tests)
        {
            try
            {
                test.Value();
                Console.WriteLine("ok    " + test.Key);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAIL  " + test.Key + ": " + e);
            }
        }
        return failed == 0 ? 0 : 1;
    }
}
