// The session library's log through the "Tavrix" trace source and the
// Session.Log event: the lines each switch level brings, the level the
// library is given, handlers and listeners that throw, and a process that
// ends by itself while lines keep coming.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text.RegularExpressions;
using System.Threading;
using Tavrix;

// What a listener or handler heard: the line's level, id (its TAVRIX_LOG_
// event) and text, and the session its text names.
sealed class HeardLine
{
    public TraceEventType Level;
    public int Id;
    public string Event;
    public string Text;
    public int Session;

    public override string ToString()
    {
        return Level + " " + Id + " " + Text;
    }
}

// The lines heard, in order, and a wait for one.
sealed class HeardLines
{
    readonly List<HeardLine> lines = new List<HeardLine>();

    public void Add(HeardLine line)
    {
        lock (lines)
        {
            lines.Add(line);
            Monitor.PulseAll(lines);
        }
    }

    public List<HeardLine> Of(int session)
    {
        lock (lines)
            return lines.Where(line => line.Session == session).ToList();
    }

    public int Count
    {
        get { lock (lines) return lines.Count; }
    }

    // The first line of `session` with event id `id`, waited for up to 5 s.
    public HeardLine WaitFor(int session, int id)
    {
        var clock = Stopwatch.StartNew();
        lock (lines)
        {
            while (true)
            {
                HeardLine found = lines.FirstOrDefault(line => line.Session == session && line.Id == id);
                if (found != null)
                    return found;
                long left = 5000 - clock.ElapsedMilliseconds;
                if (left <= 0)
                    throw new Exception("no line " + id + " of session " + session + " within 5 s; heard: "
                        + string.Join(" | ", lines));
                Monitor.Wait(lines, (int)left);
            }
        }
    }

    public static int SessionOf(string text)
    {
        Match match = Regex.Match(text, @"^session (\d+)");
        return match.Success ? int.Parse(match.Groups[1].Value) : 0;
    }
}

// A trace listener keeping each line traced to it.
sealed class CapturingListener : TraceListener
{
    public readonly HeardLines Heard = new HeardLines();
    public readonly List<string> Sources = new List<string>();

    public override void TraceEvent(TraceEventCache cache, string source, TraceEventType type, int id, string message)
    {
        lock (Sources)
            Sources.Add(source);
        Heard.Add(new HeardLine { Level = type, Id = id, Text = message, Session = HeardLines.SessionOf(message) });
    }

    public override void Write(string message) { }
    public override void WriteLine(string message) { }
}

// A listener whose every line fails.
sealed class FailingListener : TraceListener
{
    public override void TraceEvent(TraceEventCache cache, string source, TraceEventType type, int id, string message)
    {
        throw new InvalidOperationException("a listener that fails");
    }

    public override void Write(string message) { }
    public override void WriteLine(string message) { }
}

static class SessionLogTests
{
    static readonly string[] EventNames = { null, "opened", "closed", "link", "resent", "refused", "dropped" };

    // The trace source with `listeners` alone (none: no listener at all),
    // its switch at `level`; afterwards its own listeners and switch back,
    // and the library's log off.
    static void WithListeners(SourceLevels level, TraceListener[] listeners, Action body)
    {
        TraceSource source = Session.LogSource;
        TraceListener[] had = source.Listeners.Cast<TraceListener>().ToArray();
        SourceLevels levelHad = source.Switch.Level;
        source.Listeners.Clear();
        source.Listeners.AddRange(listeners);
        try
        {
            source.Switch.Level = level;
            Session.RouteLog();
            body();
        }
        finally
        {
            source.Listeners.Clear();
            source.Listeners.AddRange(had);
            Check.Equal(0, Session.RouteLog(SourceLevels.Off), "the log off again");
            source.Switch.Level = levelHad;
        }
    }

    static void WithCapture(SourceLevels level, Action<CapturingListener> body)
    {
        var capture = new CapturingListener();
        WithListeners(level, new TraceListener[] { capture }, () => body(capture));
    }

    // A session to `port`, waits of `waitMs` each.
    static Session Quick(int port, int sends, int waitMs = 50)
    {
        return new Session("127.0.0.1", port, 0, new TavrixOptions { WaitMs = waitMs, Sends = sends, SteadyWaits = 1 });
    }

    // A session opened and closed at Information: once its closed line came,
    // every line the library wrote before it has come too. The switch is
    // set alone: the open gives the library its level.
    static void Marker(HeardLines heard, int port)
    {
        Session.LogSource.Switch.Level = SourceLevels.Information;
        var marker = new Session("127.0.0.1", port);
        int handle = marker.Handle;
        marker.Close();
        heard.WaitFor(handle, SessionNative.LogClosed);
    }

    static string Levels(IEnumerable<HeardLine> lines)
    {
        return string.Join(", ", lines.Select(line => line.Level + " " + line.Id));
    }

    public static Dictionary<string, Action> Tests()
    {
        return new Dictionary<string, Action>
        {
            { "Information: a session's opening and closing", () => WithCapture(SourceLevels.Information, capture =>
                {
                    Check.Equal(SessionNative.LogInfo, Session.LogLevelGiven, "the library's level");
                    using (var peer = new RawPeer())
                    {
                        var session = new Session("127.0.0.1", peer.Port);
                        int handle = session.Handle, localPort = session.LocalPort;
                        session.Close();
                        HeardLine closed = capture.Heard.WaitFor(handle, SessionNative.LogClosed);
                        List<HeardLine> lines = capture.Heard.Of(handle);
                        Check.Equal("Information 1, Information 2", Levels(lines), "the session's lines");
                        Check.Equal("session " + handle + " opened to 127.0.0.1:" + peer.Port + " from local port "
                            + localPort, lines[0].Text, "the opening");
                        Check.Equal("session " + handle + " closed", closed.Text, "the closing");
                        lock (capture.Sources)
                            Check.Equal("Tavrix", capture.Sources.Distinct().Single(), "the source");
                    }
                }) },
            { "Verbose: a resend, which a peer ignoring the first send brings", () => WithCapture(SourceLevels.Verbose, capture =>
                {
                    Check.Equal(SessionNative.LogDebug, Session.LogLevelGiven, "the library's level");
                    int requests = 0;
                    using (var peer = new AnsweringPeer(0, request =>
                        Interlocked.Increment(ref requests) == 1 ? null : Wire.Ascii("abcd")))
                    using (var session = Quick(peer.Port, 2, 250)) // the resend's answer has 250 ms
                    {
                        Check.Bytes(Wire.Ascii("abcd"), session.Read(1, 0x20, 4), "the read answered on its resend");
                        HeardLine resent = capture.Heard.WaitFor(session.Handle, SessionNative.LogResent);
                        Check.Equal(TraceEventType.Verbose, resent.Level, "a resend's level");
                        Check.Equal("session " + session.Handle + ": read of area 1, address 32, 4 bytes resent (send 2 of 2)",
                            resent.Text, "the resend");
                        Check.Equal(1, session.Link().Resent, "resends");
                    }
                }) },
            { "Warning: the server not answering and nothing less", () => WithCapture(SourceLevels.Warning, capture =>
                {
                    Check.Equal(SessionNative.LogWarning, Session.LogLevelGiven, "the library's level");
                    long takenBefore = Session.LogLinesTaken;
                    int handle, marker;
                    using (var peer = new RawPeer())
                    {
                        using (var session = Quick(peer.Port, 2))
                        {
                            handle = session.Handle;
                            Check.Throws<NoAnswerException>(() => session.Read(1, 0, 4), "a read with no answer");
                            HeardLine link = capture.Heard.WaitFor(handle, SessionNative.LogLink);
                            Check.Equal(TraceEventType.Warning, link.Level, "the link's level");
                            Check.Equal("session " + handle + ": the server at 127.0.0.1:" + peer.Port + " does not answer",
                                link.Text, "the link");
                        }
                        // A second session's warning: the first's lines, had
                        // the library written any more, would be here by then.
                        using (var second = Quick(peer.Port, 1))
                        {
                            marker = second.Handle;
                            Check.Throws<NoAnswerException>(() => second.Read(1, 0, 4), "the second's read");
                            capture.Heard.WaitFor(marker, SessionNative.LogLink);
                        }
                    }
                    Check.Equal("Warning 3", Levels(capture.Heard.Of(handle)), "the session's lines");
                    Check.Equal(2L, Session.LogLinesTaken - takenBefore, "lines the library wrote");
                }) },
            { "Off: nothing, and each switch level's library level", () => WithCapture(SourceLevels.Off, capture =>
                {
                    Check.Equal(SessionNative.LogOff, Session.LogLevelGiven, "the library's level");
                    long takenBefore = Session.LogLinesTaken;
                    int handle;
                    using (var peer = new RawPeer())
                    {
                        using (var session = Quick(peer.Port, 2))
                        {
                            handle = session.Handle;
                            Check.Throws<NoAnswerException>(() => session.Read(1, 0, 4), "a read with no answer");
                        }
                        Marker(capture.Heard, peer.Port);
                    }
                    Check.Equal(0, capture.Heard.Of(handle).Count, "the session's lines");
                    Check.Equal(2L, Session.LogLinesTaken - takenBefore, "lines the library wrote: the marker's");
                    var levels = new Dictionary<SourceLevels, int>
                    {
                        { SourceLevels.All, 3 }, { SourceLevels.Verbose, 3 }, { SourceLevels.Information, 2 },
                        { SourceLevels.Warning, 1 }, { SourceLevels.Error, 0 }, { SourceLevels.Critical, 0 },
                        { SourceLevels.ActivityTracing, 0 }, { SourceLevels.Off, 0 },
                    };
                    foreach (var level in levels)
                    {
                        Check.Equal(level.Value, Session.RouteLog(level.Key), level.Key.ToString());
                        Check.Equal(level.Value, Session.LogLevelGiven, level.Key + ": the library's level");
                    }
                }) },
            { "the Log event: lines with their session, level and event, on the kit's thread; off without a handler", () =>
                WithListeners(SourceLevels.Information, new TraceListener[0], () =>
                {
                    Check.Equal(SessionNative.LogOff, Session.LogLevelGiven, "no listener, no handler: off");
                    var heard = new HeardLines();
                    var threads = new List<string>();
                    int routed = -1;
                    EventHandler<SessionLogEventArgs> failing = (sender, line) => { throw new InvalidOperationException("a handler that fails"); };
                    EventHandler<SessionLogEventArgs> hearing = (sender, line) =>
                    {
                        lock (threads)
                            threads.Add(Thread.CurrentThread.Name);
                        // A handler may give the library another level: it
                        // waits for no line.
                        if (line.Event == "opened")
                            routed = Session.RouteLog(SourceLevels.Verbose);
                        heard.Add(new HeardLine { Level = line.Level, Id = Array.IndexOf(EventNames, line.Event),
                            Event = line.Event, Text = line.Text, Session = line.Session });
                    };
                    Session.Log += failing;
                    Session.Log += hearing;
                    try
                    {
                        Check.Equal(SessionNative.LogInfo, Session.LogLevelGiven, "a handler: the switch's level");
                        using (var peer = new RawPeer())
                        {
                            var session = new Session("127.0.0.1", peer.Port);
                            int handle = session.Handle, localPort = session.LocalPort;
                            heard.WaitFor(handle, SessionNative.LogOpened);
                            session.Close();
                            heard.WaitFor(handle, SessionNative.LogClosed);
                            Check.Equal("Information opened session " + handle + " opened to 127.0.0.1:" + peer.Port
                                + " from local port " + localPort + "|Information closed session " + handle + " closed",
                                string.Join("|", heard.Of(handle).Select(line => line.Level + " " + line.Event + " " + line.Text)),
                                "the lines");
                            Check.Equal(SessionNative.LogDebug, routed, "RouteLog from a handler");
                            Check.Equal(SessionNative.LogDebug, Session.LogLevelGiven, "the library's level then");
                            lock (threads)
                                Check.Equal("tavrix log", threads.Distinct().Single(), "the handlers' thread");
                        }
                    }
                    finally
                    {
                        Session.Log -= hearing;
                        Session.Log -= failing;
                    }
                    Check.Equal(SessionNative.LogOff, Session.LogLevelGiven, "the last handler gone: off");
                }) },
            { "a listener that throws stops neither the later lines nor the Log event", () =>
                {
                    // The source's own way: a listener's exception ends that
                    // line's tracing, so the failing one comes last.
                    var capture = new CapturingListener();
                    var handled = new HeardLines();
                    EventHandler<SessionLogEventArgs> hearing = (sender, line) =>
                        handled.Add(new HeardLine { Level = line.Level, Id = Array.IndexOf(EventNames, line.Event),
                            Event = line.Event, Text = line.Text, Session = line.Session });
                    Session.Log += hearing;
                    try
                    {
                        WithListeners(SourceLevels.Information, new TraceListener[] { capture, new FailingListener() }, () =>
                        {
                            using (var peer = new RawPeer())
                            {
                                for (int round = 0; round < 2; round++)
                                {
                                    var session = new Session("127.0.0.1", peer.Port);
                                    int handle = session.Handle;
                                    session.Close();
                                    capture.Heard.WaitFor(handle, SessionNative.LogClosed);
                                    handled.WaitFor(handle, SessionNative.LogClosed);
                                    Check.Equal(2, capture.Heard.Of(handle).Count, "round " + round + ": lines traced");
                                    Check.Equal(2, handled.Of(handle).Count, "round " + round + ": lines raised");
                                }
                            }
                        });
                    }
                    finally
                    {
                        Session.Log -= hearing;
                    }
                } },
            { "a process with the log on ends by itself while refused lines keep coming", () =>
                {
                    using (var junk = new UdpClient(new IPEndPoint(IPAddress.Loopback, 0)))
                    using (var peer = new RawPeer())
                    {
                        var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                            "--debug \"" + typeof(SessionLogTests).Assembly.Location + "\" log-exit " + peer.Port)
                        {
                            UseShellExecute = false,
                            RedirectStandardOutput = true,
                        };
                        using (Process child = Process.Start(start))
                        {
                            var first = child.StandardOutput.ReadLineAsync();
                            if (!first.Wait(10000))
                            {
                                child.Kill();
                                throw new Exception("the child printed no ports within 10 s");
                            }
                            string ports = first.Result ?? "";
                            Check.True(ports.StartsWith("ports "), "the child's ports: " + ports);
                            var targets = ports.Substring(6).Split(',')
                                .Select(port => new IPEndPoint(IPAddress.Loopback, int.Parse(port))).ToList();
                            byte[] datagram = Wire.Ascii("junk");
                            var clock = Stopwatch.StartNew();
                            while (!child.HasExited && clock.ElapsedMilliseconds < 10000)
                            {
                                foreach (var target in targets)
                                    junk.Send(datagram, datagram.Length, target);
                                child.WaitForExit(1);
                            }
                            if (!child.HasExited)
                            {
                                child.Kill();
                                throw new Exception("the child had not ended within 10 s");
                            }
                            string rest = child.StandardOutput.ReadToEnd();
                            Check.Equal(0, child.ExitCode, "the child's exit code; it printed: " + rest);
                            // The log's own thread prints its lines beside the main
                            // thread's, in any order against them.
                            string main = string.Join("\n", rest.Split('\n').Where(line => line != "refused"));
                            Check.True(rest.StartsWith("refused\n") && main.TrimEnd() == "NoAnswerException\ncollected\nat the exit: log level 0, sessions closed 8",
                                "the child heard refused lines, its read ended and it collected: " + rest);
                        }
                    }
                } },
        };
    }

    // The child of the last case: 8 sessions to `port` logging at Verbose to
    // standard output; it prints their ports, and once a refused line came,
    // ends a read of one of them from the session's callback, collects (every
    // thread stopped, the library's callback thread too) and returns from
    // Main, the sessions left open; at the exit it prints what the kit left.
    public static int ExitWithLinesComing(int port)
    {
        var refused = new ManualResetEventSlim();
        Session.Log += (sender, line) =>
        {
            if (line.Event == "refused")
            {
                Console.WriteLine("refused");
                refused.Set();
            }
        };
        Session.LogSource.Listeners.Clear();
        Session.RouteLog(SourceLevels.Verbose);
        var sessions = Enumerable.Range(0, 8).Select(i => new Session("127.0.0.1", port)).ToList();
        // After the kit's own (hooked as the log was set): what it left.
        AppDomain.CurrentDomain.ProcessExit += (sender, e) => Console.WriteLine("at the exit: log level "
            + Session.LogLevelGiven + ", sessions closed " + sessions.Count(session => session.IsClosed));
        Console.WriteLine("ports " + string.Join(",", sessions.Select(session => session.LocalPort)));
        Console.Out.Flush();
        if (!refused.Wait(10000))
            return 3;
        var read = sessions[0].ReadAsync(1, 0, 4, 50);
        Console.WriteLine(Check.Awaited<NoAnswerException>(read, "the read").GetType().Name);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Console.WriteLine("collected");
        return 0;
    }
}
