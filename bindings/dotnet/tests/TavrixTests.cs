// The .NET kit against the reference server, a peer that answers when the
// test says so, and the shared vectors, one build per process:
//   mono TavrixTests.exe threaded|direct|session|missing
// TAVRIX_SERVER names tavrix-server; TAVRIX_VECTORS bindings/vectors.json
// (its peer, vector_peer.py, lies beside it) and TAVRIX_PYTHON the Python
// that runs the peer. The library is the tavrix.dll the program's DllImport
// finds (its .config maps it to the build under test), and tavrix-session.dll
// the session build.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using System.Web.Script.Serialization;
using Tavrix;

static class Check
{
    public static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    public static void True(bool condition, string what)
    {
        if (!condition)
            throw new Exception(what);
    }

    public static void Bytes(byte[] expected, byte[] actual, string what)
    {
        if (actual == null || !expected.SequenceEqual(actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, Hex(expected), Hex(actual)));
    }

    public static string Hex(byte[] bytes)
    {
        return bytes == null ? "null" : BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();
    }

    public static T Throws<T>(Action call, string what) where T : Exception
    {
        try
        {
            call();
        }
        catch (AggregateException wrapped)
        {
            T inner = wrapped.InnerException as T;
            if (inner != null)
                return inner;
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, typeof(T).Name, wrapped.InnerException));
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

    public static T Result<T>(Task<T> task, string what)
    {
        if (!task.Wait(10000))
            throw new Exception(what + ": not done within 10 s");
        return task.Result;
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

// A UDP socket on 127.0.0.1 speaking the messages by hand: a second client
// of the server, or a server that answers only when the test says so.
sealed class RawPeer : IDisposable
{
    readonly UdpClient socket = new UdpClient(new IPEndPoint(IPAddress.Loopback, 0));
    IPEndPoint other;

    public RawPeer(int otherPort = 0)
    {
        socket.Client.ReceiveTimeout = 5000;
        if (otherPort != 0)
            other = new IPEndPoint(IPAddress.Loopback, otherPort);
    }

    public int Port
    {
        get { return ((IPEndPoint)socket.Client.LocalEndPoint).Port; }
    }

    public void Send(params byte[] datagram)
    {
        socket.Send(datagram, datagram.Length, other);
    }

    // The next datagram; its sender is where Send goes from then on.
    public byte[] Receive()
    {
        IPEndPoint from = null;
        byte[] datagram = socket.Receive(ref from);
        other = from;
        return datagram;
    }

    public byte[] Exchange(params byte[] datagram)
    {
        Send(datagram);
        return Receive();
    }

    // The answer to a read, write or registration request: the request's
    // header echoed, then `tail` (the data, the status or the result).
    public void Answer(byte[] request, params byte[] tail)
    {
        byte[] head = request[0] == 6 ? new byte[] { 7 } : new byte[] { (byte)(request[0] + 1) }.Concat(request.Skip(1).Take(7)).ToArray();
        Send(head.Concat(tail).ToArray());
    }

    public void Dispose()
    {
        socket.Close();
    }
}

// bindings/vector_peer.py, run by its Python: `port N`, then `recv HEX` for
// every datagram it took.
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

// The shared vectors through one client of the kit. C# cannot pass a value
// of another type than a call takes (text for data, a string, null or a
// fraction for an integer, an address outside uint), so such cases are left
// out and listed.
static class Vectors
{
    static readonly Dictionary<string, Type> Errors = new Dictionary<string, Type>
    {
        { "NoAnswer", typeof(NoAnswerException) },
        { "Refused", typeof(RefusedException) },
        { "NotConnected", typeof(NotConnectedException) },
        { "ConnectFailed", typeof(ConnectFailedException) },
        { "SendFailed", typeof(SendFailedException) },
        { "BadArgument", typeof(ArgumentException) },
    };

    static byte[] FromHex(string hex)
    {
        hex = Regex.Replace(hex, @"\s", "");
        return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
    }

    static bool Int(object value, out int result)
    {
        result = 0;
        if (!(value is int))
            return false;
        result = (int)value;
        return true;
    }

    static bool Address(object value, out uint result)
    {
        result = 0;
        long number;
        if (value is int)
            number = (int)value;
        else if (value is long)
            number = (long)value;
        else
            return false;
        if (number < 0 || number > uint.MaxValue)
            return false;
        result = (uint)number;
        return true;
    }

    static bool Data(object value, out byte[] result)
    {
        result = null;
        var form = value as Dictionary<string, object>;
        if (value == null)
            return true;
        if (form == null || !form.ContainsKey("hex"))
            return false;
        result = FromHex((string)form["hex"]);
        return true;
    }

    // The call of a case, or null when C# cannot make it.
    static Func<object> Call(Client client, Dictionary<string, object> args, string call)
    {
        var threaded = client as ThreadedClient;
        var direct = client as DirectClient;
        int area, length, registration;
        uint address;
        byte[] data;
        switch (call)
        {
            case "register":
                if (!Int(args["registration"], out registration))
                    return null;
                return () => threaded != null ? threaded.Register(registration) : direct.Register(registration);
            case "read":
                if (!Int(args["area"], out area) || !Address(args["address"], out address) || !Int(args["length"], out length))
                    return null;
                return () => threaded != null ? threaded.Read(area, address, length) : direct.Read(area, address, length);
            case "write":
                if (!Int(args["area"], out area) || !Address(args["address"], out address) || !Data(args["data"], out data))
                    return null;
                return () => threaded != null ? threaded.Write(area, address, data) : direct.Write(area, address, data);
            default:
                if (!Data(args["data"], out data))
                    return null;
                return () =>
                {
                    if (threaded != null)
                        threaded.Send(data);
                    else
                        direct.Send(data);
                    return null;
                };
        }
    }

    static string Faults(Dictionary<string, object> @case, Func<object> call, Func<bool> connected, Action<byte[]> send,
        VectorPeer peer, byte[] marker, string markerWire, string build)
    {
        var faults = new List<string>();
        string error = @case.ContainsKey("error") ? (string)@case["error"] : null;
        try
        {
            object result = call();
            if (error != null)
                faults.Add("no " + error + "; returned " + result);
            else
            {
                var expected = (Dictionary<string, object>)@case["result"];
                if (expected.ContainsKey("hex") && Check.Hex((byte[])result) != Check.Hex(FromHex((string)expected["hex"])))
                    faults.Add("returned " + Check.Hex((byte[])result).Substring(0, Math.Min(32, Check.Hex((byte[])result).Length)));
                if (expected.ContainsKey("int") && !expected["int"].Equals(result))
                    faults.Add("returned " + result + ", not " + expected["int"]);
            }
        }
        catch (Exception thrown)
        {
            if (error == null || !Errors[error].IsInstanceOfType(thrown))
                faults.Add("threw " + thrown.GetType().Name + ": " + thrown.Message);
            else if (@case.ContainsKey("message") && !thrown.Message.Contains((string)@case["message"]))
                faults.Add("said \"" + thrown.Message + "\"");
        }
        if (!connected())
            return string.Join("; ", faults);
        send(marker);
        string wire = @case["wire"] == null ? null : Regex.Replace((string)@case["wire"], @"\s", "").ToLowerInvariant();
        int sends = error == "NoAnswer" && build == "threaded" ? 3 : 1;
        var want = wire == null ? new List<string>() : Enumerable.Repeat(wire, sends).ToList();
        List<string> seen = peer.ReceivedUntil(markerWire);
        if (!seen.SequenceEqual(want))
            faults.Add("the peer took [" + string.Join(", ", seen.Select(s => s.Substring(0, Math.Min(s.Length, 40)))) + "]");
        return string.Join("; ", faults);
    }

    public static void Run(string build, Client client, Action<string, int> connect, Func<bool> connected,
        Action<byte[]> send, Action close)
    {
        string path = Environment.GetEnvironmentVariable("TAVRIX_VECTORS");
        if (string.IsNullOrEmpty(path))
            throw new Exception("TAVRIX_VECTORS not set");
        var json = new JavaScriptSerializer { MaxJsonLength = int.MaxValue };
        var vectors = (Dictionary<string, object>)json.DeserializeObject(File.ReadAllText(path));
        var markerForm = (Dictionary<string, object>)vectors["marker"];
        byte[] marker = FromHex((string)markerForm["hex"]);
        string markerWire = (string)markerForm["wire"];
        var cases = ((object[])vectors["cases"]).Cast<Dictionary<string, object>>()
            .Where(c => (string)c["build"] == "both" || (string)c["build"] == build)
            .OrderBy(c => c.ContainsKey("connected") && !(bool)c["connected"] ? 0 : 1).ToList();
        var failures = new List<string>();
        var skipped = new List<string>();
        close();
        using (var peer = new VectorPeer(Path.Combine(Path.GetDirectoryName(path), "vector_peer.py")))
        {
            try
            {
                foreach (var @case in cases)
                {
                    string name = (string)@case["name"];
                    bool unconnected = @case.ContainsKey("connected") && !(bool)@case["connected"];
                    if (!unconnected && !connected())
                    {
                        connect("127.0.0.1", peer.Port);
                        send(marker);
                        if (peer.ReceivedUntil(markerWire).Count > 0)
                            failures.Add("sent before connect");
                    }
                    Func<object> call = Call(client, (Dictionary<string, object>)@case["args"], (string)@case["call"]);
                    if (call == null)
                    {
                        skipped.Add(name);
                        continue;
                    }
                    string faults = Faults(@case, call, connected, send, peer, marker, markerWire, build);
                    if (faults.Length > 0)
                        failures.Add(name + ": " + faults);
                }
            }
            finally
            {
                close();
            }
        }
        Console.WriteLine("      {0} cases run, left out (C# cannot pass them): {1}", cases.Count - skipped.Count,
                          string.Join("; ", skipped));
        if (failures.Count > 0)
            throw new Exception(string.Join("\n      ", failures));
    }
}

static class Program
{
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
    static RawPeer Registered(ReferenceServer server)
    {
        var raw = new RawPeer(server.Port);
        Check.Bytes(new byte[] { 7, 1 }, raw.Exchange(6, 1), "raw registration");
        return raw;
    }

    static readonly byte[] PushedWrite = { 3, 2, 0x10, 1, 0, 0, 3, 0, (byte)'a', (byte)'b', (byte)'c' };
    static readonly byte[] PushedData = { 5, 2, 0, (byte)'x', (byte)'y' };

    // Cases that need no server: each is turned away before the call.
    static Dictionary<string, Action> ArgumentCases(Action<string, int, int> connect,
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

    static void CheckArguments(Dictionary<string, Action> cases)
    {
        foreach (var item in cases)
            Check.Throws<ArgumentException>(item.Value, item.Key);
    }

    // Each call, before Connect or after Close: NotConnectedException at
    // once, the ...Async form a task already failed with it; nothing sent.
    static void CheckNotConnected(Dictionary<string, Action> calls, RawPeer peer, Action<string, int> connect,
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

    static Dictionary<string, Action> NotConnectedCalls(Func<int, object> register, Func<int, uint, int, object> read,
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
    static void CheckAsyncReturnsAtOnce(RawPeer peer, Func<Task<int>> register, Func<Task<byte[]>> read,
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
        Action<Action<RawPeer>> withPeer = body =>
        {
            using (var peer = new RawPeer())
            {
                client.Connect("127.0.0.1", peer.Port);
                try { body(peer); }
                finally { client.Close(); }
            }
        };
        return new Dictionary<string, Action>
        {
            { "arguments are checked before the call", () => CheckArguments(ArgumentCases(
                (a, p, l) => client.Connect(a, p, l), (a, d, l) => client.Read(a, d, l),
                (a, d, b) => client.Write(a, d, b), client.Send, r => client.Register(r), ThreadedClient.MaxData)) },
            { "after Close every call throws NotConnectedException at once", () =>
                {
                    using (var peer = new RawPeer())
                    {
                        using (var closing = new ThreadedClient())
                            closing.Connect("127.0.0.1", peer.Port);
                        Check.Equal(false, client.Connected, "connected after another client's Dispose");
                        Check.Equal(null, client.Receive(), "receive");
                        CheckNotConnected(NotConnectedCalls(r => client.Register(r), (a, d, l) => client.Read(a, d, l),
                            (a, d, b) => client.Write(a, d, b), client.Send, () => client.RegisterAsync(1),
                            () => client.ReadAsync(3, 16, 4), () => client.WriteAsync(3, 16, new byte[1]),
                            () => client.SendAsync(new byte[1])), peer, (a, p) => client.Connect(a, p), client.Send);
                        client.Close();
                    }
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
            { "two clients writing at once: the second waits its turn", () => withPeer(peer =>
                {
                    var second = new ThreadedClient();
                    Task<int> firstWrite = client.WriteAsync(1, 0x10, Ascii("one"));
                    byte[] request = peer.Receive(); // the first write is in the library now
                    int secondResult = -2;
                    var writing = new Thread(() => secondResult = second.Write(2, 0x20, Ascii("two")));
                    writing.Start();
                    // The second write waits for the lock, or (refused) is done.
                    Check.WaitFor(() => (writing.ThreadState & (System.Threading.ThreadState.WaitSleepJoin | System.Threading.ThreadState.Stopped)) != 0 ? "" : null, "the second write");
                    Check.True(writing.IsAlive, "the second write ended while the first was in progress, with " + secondResult);
                    peer.Answer(request, 5);
                    Check.Equal(5, Check.Result(firstWrite, "first write"), "first write's status");
                    byte[] secondRequest = peer.Receive();
                    while (secondRequest.SequenceEqual(request))
                        secondRequest = peer.Receive(); // a resend of the first
                    Check.Equal((byte)2, secondRequest[1], "the second write's area");
                    peer.Answer(secondRequest, 6);
                    writing.Join();
                    Check.Equal(6, secondResult, "second write's status");
                }) },
            { "a read made outside the clients makes the library refuse", () => withPeer(peer =>
                {
                    var outside = new Thread(() => ThreadedNative.Mem_Read(0, 0, 4, new byte[4]));
                    outside.Start();
                    byte[] request = peer.Receive(); // the library holds the read kind now
                    Check.Throws<RefusedException>(() => client.Read(0, 0, 4), "read");
                    peer.Answer(request, Ascii("abcd"));
                    outside.Join();
                }) },
            { "the ...Async calls return before the peer answers", () => withPeer(peer =>
                CheckAsyncReturnsAtOnce(peer, () => client.RegisterAsync(1), () => client.ReadAsync(3, 0x10, 4),
                    () => client.WriteAsync(3, 0x10, Ascii("ok")), () => client.SendAsync(Ascii("ping")),
                    () => client.ReceiveAsync())) },
            { "four ReadAsync at once wait their turn", () => withServer(server =>
                {
                    for (int i = 0; i < 4; i++)
                        Check.Equal(1, client.Write(4, (uint)(i * 8), Enumerable.Repeat((byte)i, 8).ToArray()), "write");
                    var reads = Enumerable.Range(0, 4).Select(i => client.ReadAsync(4, (uint)(i * 8), 8)).ToArray();
                    for (int i = 0; i < 4; i++)
                        Check.Bytes(Enumerable.Repeat((byte)i, 8).ToArray(), Check.Result(reads[i], "read " + i), "read " + i);
                }) },
            { "pushed messages arrive as the library hands them over", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        Check.Equal((byte)4, other.Exchange(PushedWrite)[0], "raw write answer");
                        other.Send(PushedData);
                        PushedMessage write = Check.WaitFor(client.Receive, "write");
                        Check.Bytes(PushedWrite.Skip(1).ToArray(), write.Data, "write");
                        Check.Equal(false, write.Area.HasValue || write.Address.HasValue, "area or address given");
                        Check.Bytes(PushedData.Skip(1).ToArray(), Check.WaitFor(client.Receive, "data").Data, "data");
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
            { "shared vectors", () => Vectors.Run("threaded", client, (a, p) => client.Connect(a, p),
                () => client.Connected, client.Send, client.Close) },
            { "finding the library: the places in order", CheckCandidates },
        };
    }

    // Two sessions on each of two reference servers, a peer that answers
    // when the test says so, and the ...Async calls.
    static Dictionary<string, Action> SessionTests()
    {
        Action<Action<Session[], ReferenceServer[]>> withServers = body =>
        {
            using (var a = new ReferenceServer())
            using (var b = new ReferenceServer())
            {
                var sessions = new[] { new Session("127.0.0.1", a.Port), new Session("127.0.0.1", a.Port),
                    new Session("127.0.0.1", b.Port), new Session("127.0.0.1", b.Port) };
                try
                {
                    foreach (var session in sessions)
                        Check.True(session.Register(1) >= 1, "registration");
                    body(sessions, new[] { a, b });
                }
                finally
                {
                    foreach (var session in sessions)
                        session.Dispose();
                }
            }
        };
        Action<Action<Session, RawPeer>> withPeer = body =>
        {
            using (var peer = new RawPeer())
            using (var session = new Session("127.0.0.1", peer.Port, 0, new TavrixOptions { WaitMs = 5000, Sends = 1 }))
                body(session, peer);
        };
        return new Dictionary<string, Action>
        {
            { "each session sees its own server's memory", () => withServers((s, servers) =>
                {
                    Check.Equal(1, s[0].Write(4, 0x20, Ascii("server A")), "write A");
                    Check.Equal(1, s[2].Write(4, 0x20, Ascii("server B")), "write B");
                    Check.Bytes(Ascii("server A"), s[1].Read(4, 0x20, 8), "read A");
                    Check.Bytes(Ascii("server B"), s[3].Read(4, 0x20, 8), "read B");
                }) },
            { "pushed messages keep their kind and stay with their server", () => withServers((s, servers) =>
                {
                    using (var raw = Registered(servers[0]))
                    {
                        Check.Equal((byte)4, raw.Exchange(PushedWrite)[0], "raw write answer");
                        raw.Send(PushedData);
                        foreach (var session in new[] { s[0], s[1] })
                        {
                            SessionMessage write = session.Receive(2000);
                            Check.Equal("Write 2 272 abc 0", write.Kind + " " + write.Area + " " + write.Address + " "
                                + Encoding.ASCII.GetString(write.Data) + " " + write.Dropped, "write");
                            SessionMessage data = session.Receive(2000);
                            Check.Equal("Data 0 0 xy", data.Kind + " " + data.Area + " " + data.Address + " "
                                + Encoding.ASCII.GetString(data.Data), "data");
                        }
                        foreach (var session in s)
                            Check.Equal(null, session.Receive(), "nothing more");
                        SessionLink link = s[0].Link();
                        Check.Equal(LinkState.Answering, link.State, "link state");
                        Check.True(link.MsSinceHeard.HasValue, "heard");
                    }
                }) },
            { "async calls of several sessions overlap", () => withServers((s, servers) =>
                {
                    var writes = Enumerable.Range(0, 8).Select(i => s[i % 4].WriteAsync(5, (uint)(i * 4),
                        Enumerable.Repeat((byte)i, 4).ToArray())).ToArray();
                    foreach (var write in writes)
                        Check.Equal(1, Check.Result(write, "write"), "write status");
                    var reads = Enumerable.Range(0, 8).Select(i => s[i % 4].ReadAsync(5, (uint)(i * 4), 4)).ToArray();
                    for (int i = 0; i < 8; i++)
                        Check.Bytes(Enumerable.Repeat((byte)i, 4).ToArray(), Check.Result(reads[i], "read " + i), "read " + i);
                    // s[1] has the other session's writes queued first, pushed by their server.
                    s[0].Send(Ascii("to A"));
                    SessionMessage message;
                    int pushedWrites = 0;
                    while ((message = Check.Result(s[1].ReceiveAsync(), "ReceiveAsync")).Kind == PushedKind.Write)
                        pushedWrites++;
                    Check.Equal(2, pushedWrites, "writes of s[0] pushed to s[1]");
                    Check.Bytes(Ascii("to A"), message.Data, "data");
                }) },
            { "the ...Async calls return before the peer answers", () => withPeer((session, peer) =>
                {
                    Task<byte[]> reading = session.ReadAsync(3, 0x10, 4);
                    Check.True(!reading.IsCompleted, "ReadAsync returned done");
                    byte[] request = peer.Receive();
                    Check.Bytes(new byte[] { 1, 3, 0x10, 0, 0, 0, 4, 0 }, request, "read request");
                    peer.Answer(request, Ascii("wxyz"));
                    Check.Bytes(Ascii("wxyz"), Check.Result(reading, "ReadAsync"), "ReadAsync");
                }) },
            { "a call ends at its own time limit", () => withPeer((session, peer) =>
                {
                    var clock = Stopwatch.StartNew();
                    var error = Check.Throws<NoAnswerException>(() => session.Read(1, 0, 4, 100), "read");
                    Check.True(clock.ElapsedMilliseconds >= 90 && clock.ElapsedMilliseconds < 2000,
                        "ended after " + clock.ElapsedMilliseconds + " ms, the default is 5000");
                    Check.True(error.Message.Contains("timeout"), error.Message);
                    Check.Equal((int?)SessionResult.Timeout, error.Result, "the result carried");
                    SessionLink link = session.Link();
                    Check.Equal(LinkState.NotAnswering, link.State, "link state");
                    Check.Equal(1, link.TimeoutsInARow, "timeouts in a row");
                    Check.Equal(null, link.MsSinceHeard, "heard");
                }) },
            { "a second registration waits its turn, then is busy", () => withPeer((session, peer) =>
                {
                    Task<int> first = session.RegisterAsync(1);
                    peer.Receive();
                    Check.Equal((int?)SessionResult.Busy,
                        Check.Throws<BusyException>(() => session.Register(1, 50), "second registration").Result, "the result carried");
                    session.Close();
                    Check.Throws<ClosedException>(() => first.Wait(5000), "the first, closed while waiting");
                }) },
            { "after Close every call throws ClosedException", () => withPeer((session, peer) =>
                {
                    Task<byte[]> waiting = session.ReadAsync(1, 0, 4);
                    peer.Receive();
                    var clock = Stopwatch.StartNew();
                    session.Close();
                    Check.Throws<ClosedException>(() => waiting.Wait(5000), "waiting read");
                    Check.True(clock.ElapsedMilliseconds < 1000, "closed after " + clock.ElapsedMilliseconds + " ms");
                    Check.True(session.IsClosed, "IsClosed");
                    var calls = new Dictionary<string, Action>
                    {
                        { "Register", () => session.Register(1) },
                        { "Read", () => session.Read(0, 0, 1) },
                        { "Write", () => session.Write(0, 0, new byte[1]) },
                        { "Send", () => session.Send(new byte[1]) },
                        { "Receive", () => session.Receive() },
                        { "Link", () => session.Link() },
                        { "LocalPort", () => { int port = session.LocalPort; } },
                        { "ReadAsync", () => session.ReadAsync(0, 0, 1).Wait() },
                        { "ReceiveAsync", () => session.ReceiveAsync().Wait() },
                    };
                    foreach (var call in calls)
                        Check.Equal((int?)SessionResult.Closed, Check.Throws<ClosedException>(call.Value, call.Key).Result, call.Key);
                    Check.True(Check.Throws<NotConnectedException>(() => session.Read(0, 0, 1), "NotConnected") is ClosedException, "a NotConnected");
                    session.Close();
                }) },
            { "arguments are checked before the call", () => withPeer((session, peer) =>
                {
                    CheckArguments(new Dictionary<string, Action>
                    {
                        { "read 7993", () => session.Read(0, 0, 7993) },
                        { "read area 256", () => session.Read(256, 0, 1) },
                        { "time limit -1", () => session.Read(0, 0, 1, -1) },
                        { "write null", () => session.Write(0, 0, null) },
                        { "send 7998", () => session.Send(new byte[Session.MaxData + 1]) },
                        { "register 256", () => session.Register(256) },
                        { "RegisterAsync 256", () => session.RegisterAsync(256) },
                        { "receive wait -1", () => session.Receive(-1) },
                        { "open port 0", () => new Session("127.0.0.1", 0) },
                        { "open host name", () => new Session("localhost", 9) },
                        { "open sends 101", () => new Session("127.0.0.1", 9, 0, new TavrixOptions { Sends = 101 }) },
                    });
                    Check.Equal((int?)SessionResult.SocketFailed,
                        Check.Throws<ConnectFailedException>(() => new Session("127.0.0.1", 9, session.LocalPort), "local port taken").Result,
                        "the result carried");
                    session.Send(Ascii("marker"));
                    Check.Bytes(Concat(new byte[] { 5, 6, 0 }, Ascii("marker")), peer.Receive(), "the first datagram sent");
                }) },
            { "the records' sizes are the header's", () =>
                {
                    Check.Equal(32, Marshal.SizeOf(typeof(TavrixOptions)), "TavrixOptions");
                    Check.Equal(24, Marshal.SizeOf(typeof(TavrixPushed)), "TavrixPushed");
                    Check.Equal(28, Marshal.SizeOf(typeof(TavrixLink)), "TavrixLink");
                    Check.Equal("ok", Session.Text(0), "result text");
                } },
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
                try { body(server); }
                finally { client.Close(); }
            }
        };
        return new Dictionary<string, Action>
        {
            { "arguments are checked before the call", () => CheckArguments(ArgumentCases(
                (a, p, l) => client.Connect(a, p, l), (a, d, l) => client.Read(a, d, l),
                (a, d, b) => client.Write(a, d, b), client.Send, r => client.Register(r), DirectClient.MaxData)) },
            { "after Dispose every call throws NotConnectedException at once", () =>
                {
                    using (var peer = new RawPeer())
                    {
                        using (client)
                            client.Connect("127.0.0.1", peer.Port);
                        CheckNotConnected(NotConnectedCalls(r => client.Register(r), (a, d, l) => client.Read(a, d, l),
                            (a, d, b) => client.Write(a, d, b), client.Send, () => client.RegisterAsync(1),
                            () => client.ReadAsync(3, 16, 4), () => client.WriteAsync(3, 16, new byte[1]),
                            () => client.SendAsync(new byte[1])), peer, (a, p) => client.Connect(a, p), client.Send);
                        client.Close();
                    }
                } },
            { "register, write, read", () => withServer(server =>
                {
                    Check.Equal(1, client.Register(1), "first registration");
                    Check.Equal(2, client.Register(1), "second registration");
                    Check.Equal(1, client.Write(3, 0x102, Ascii("hello")), "write status");
                    Check.Bytes(Ascii("hello"), client.Read(3, 0x102, 5), "read");
                    Check.Bytes(new byte[0], client.Read(3, 0x102, 0), "read of 0");
                    Check.Equal(0, client.Write(0, 0x80000000, Ascii("x")), "status outside the area");
                }) },
            { "the ...Async calls return before the peer answers", () =>
                {
                    using (var peer = new RawPeer())
                    {
                        client.Connect("127.0.0.1", peer.Port);
                        try
                        {
                            CheckAsyncReturnsAtOnce(peer, () => client.RegisterAsync(1), () => client.ReadAsync(3, 0x10, 4),
                                () => client.WriteAsync(3, 0x10, Ascii("ok")), () => client.SendAsync(Ascii("ping")),
                                () => client.ReceiveAsync());
                        }
                        finally { client.Close(); }
                    }
                } },
            { "pushed messages arrive as records", () => withServer(server =>
                {
                    client.Register(1);
                    using (var other = Registered(server))
                    {
                        Check.Equal((byte)4, other.Exchange(PushedWrite)[0], "raw write answer");
                        other.Send(PushedData);
                        PushedMessage write = Check.WaitFor(client.Receive, "write");
                        Check.Equal("2 0x110", write.Area + " 0x" + write.Address.Value.ToString("x"), "write's place");
                        Check.Bytes(Ascii("abc"), write.Data, "write's data");
                        PushedMessage data = Check.WaitFor(client.Receive, "data");
                        Check.Equal("0 0x0", data.Area + " 0x" + data.Address.Value.ToString("x"), "data's place");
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
                            {
                                byte[] read = round % 2 == 0 ? client.Read(5, (uint)(t * 16), 16)
                                    : Check.Result(client.ReadAsync(5, (uint)(t * 16), 16), "ReadAsync");
                                Check.Bytes(mine, read, "thread " + t + " read");
                            }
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
            { "shared vectors", () => Vectors.Run("direct", client, (a, p) => client.Connect(a, p),
                () => client.Connected, client.Send, client.Close) },
            { "finding the library: the places in order", CheckCandidates },
        };
    }

    // Without the library (no .config beside the program, nothing on
    // LD_LIBRARY_PATH): the first call's error, naming the call, where the
    // library is looked for and what to set, is the one that escapes a
    // using block; Close and Dispose throw nothing. TAVRIX_SESSION_DIR names
    // the folder of libtavrix-session.so: set as LD_LIBRARY_PATH, as the
    // message says, a child of this program opens a session.
    static Dictionary<string, Action> MissingTests()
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
                foreach (string part in new[] { each.Item2, each.Item3, "LD_LIBRARY_PATH", "dllmap", "build/linux/" + each.Item1 + "/" })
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

    // Library.Candidates with the variables set and a real folder: the
    // places Windows tries, in order.
    static void CheckCandidates()
    {
        string folder = Path.Combine(Path.GetTempPath(), "tavrix-candidates-" + Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(folder);
        try
        {
            var variables = new Dictionary<string, string> { { "TAVRIX_LIBRARY_DIR", "dir" }, { "TAVRIX_PREFIX", "prefix" } };
            Func<string, string> environment = name => variables.ContainsKey(name) ? variables[name] : null;
            Check.Equal(string.Join("|", Path.Combine("dir", "direct", "tavrix.dll"), Path.Combine("dir", "tavrix.dll"),
                    Path.Combine("prefix", "direct", "tavrix.dll"), "tavrix.dll"),
                string.Join("|", Library.Candidates("direct", null, environment)), "without a path");
            Check.Equal(string.Join("|", Path.Combine(folder, "threaded", "tavrix.dll"), Path.Combine(folder, "tavrix.dll")),
                string.Join("|", Library.Candidates("threaded", folder, environment)), "a folder given");
            Check.Equal("file.dll", string.Join("|", Library.Candidates("threaded", "file.dll", environment)), "a file given");
            Check.Equal("tavrix.dll", string.Join("|", Library.Candidates("threaded", null, name => null)), "nothing set");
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

    static int Main(string[] args)
    {
        var suites = new Dictionary<string, Func<Dictionary<string, Action>>>
        {
            { "threaded", ThreadedTests }, { "direct", DirectTests }, { "session", SessionTests },
            { "missing", MissingTests },
        };
        if (args.Length == 1 && args[0] == "session-on-path")
        {
            using (var session = new Session("127.0.0.1", 9))
                return session.LocalPort > 0 ? 0 : 1;
        }
        if (args.Length != 1 || !suites.ContainsKey(args[0]))
        {
            Console.Error.WriteLine("usage: TavrixTests.exe threaded|direct|session|missing");
            return 2;
        }
        var tests = suites[args[0]]();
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
