// The session build's ...Async calls, started in the library: the window and
// the requests held in .NET while it is full, cancels, ReceiveAsync, closing
// with tasks pending.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Tavrix;
using static SessionFixtures;
using static Wire;

static class SessionAsyncTests
{
    static byte[] BlockAt(uint address)
    {
        return BitConverter.GetBytes(address ^ 0x5A5A5A5A);
    }

    // Waits for `condition`, for up to 2 s.
    static void Eventually(Func<bool> condition, string what)
    {
        Check.WaitFor(() => condition() ? "" : null, what);
    }

    public static Dictionary<string, Action> Tests()
    {
        return new Dictionary<string, Action>
        {
            { "async calls of several sessions overlap", () => WithServers((s, servers) =>
                {
                    var writes = Enumerable.Range(0, 8).Select(i => s[i % 4].WriteAsync(5, (uint)(i * 4),
                        Enumerable.Repeat((byte)i, 4).ToArray())).ToArray();
                    foreach (var write in writes)
                        Check.Equal(1, Check.Result(write, "write"), "write status");
                    var reads = Enumerable.Range(0, 8).Select(i => s[i % 4].ReadAsync(5, (uint)(i * 4), 4)).ToArray();
                    for (int i = 0; i < 8; i++)
                        Check.Bytes(Enumerable.Repeat((byte)i, 4).ToArray(), Check.Result(reads[i], "read " + i), "read " + i);
                    Check.Equal(2, Check.Result(s[0].RegisterAsync(1), "RegisterAsync"), "registered again");
                    // s[1] has the other session's writes queued first, pushed by their server.
                    s[0].Send(Ascii("to A"));
                    SessionMessage message;
                    int pushedWrites = 0;
                    while ((message = Check.Result(s[1].ReceiveAsync(), "ReceiveAsync")).Kind == PushedKind.Write)
                        pushedWrites++;
                    Check.Equal(2, pushedWrites, "writes of s[0] pushed to s[1]");
                    Check.Bytes(Ascii("to A"), message.Data, "data");
                    foreach (var session in s)
                        Check.Equal(0, session.Outstanding, "requests left");
                }) },
            { "a task returns before the peer answers and ends on a pool thread", () => WithPeer((session, peer) =>
                {
                    Task<byte[]> reading = session.ReadAsync(3, 0x10, 4);
                    bool? onPool = null;
                    Task continued = reading.ContinueWith(done => onPool = Thread.CurrentThread.IsThreadPoolThread,
                        TaskContinuationOptions.ExecuteSynchronously);
                    Check.True(!reading.IsCompleted, "ReadAsync returned done");
                    byte[] request = peer.Receive();
                    Check.Bytes(new byte[] { 1, 3, 0x10, 0, 0, 0, 4, 0 }, request, "read request");
                    peer.Answer(request, Ascii("wxyz"));
                    Check.Bytes(Ascii("wxyz"), Check.Result(reading, "ReadAsync"), "ReadAsync");
                    Check.True(continued.Wait(5000), "the continuation ran");
                    Check.Equal((bool?)true, onPool, "a continuation run where the task ended is on the thread pool");

                    Task<int> writing = session.WriteAsync(3, 0x10, Ascii("ok"));
                    request = peer.Receive();
                    Check.Bytes(new byte[] { 3, 3, 0x10, 0, 0, 0, 2, 0, (byte)'o', (byte)'k' }, request, "write request");
                    peer.Answer(request, 7);
                    Check.Equal(7, Check.Result(writing, "WriteAsync"), "WriteAsync");
                }) },
            { "64 reads with a window of 16 take about four answer delays from one thread", () =>
                {
                    const int Reads = 64, Window = 16, DelayMs = 100;
                    using (var peer = new AnsweringPeer(DelayMs, request => BlockAt(AddressOf(request))))
                    using (var session = new Session("127.0.0.1", peer.Port, 0,
                        new TavrixOptions { WaitMs = 5000, Sends = 1, Window = Window }))
                    {
                        var clock = Stopwatch.StartNew();
                        var reads = Enumerable.Range(0, Reads).Select(i => session.ReadAsync(1, (uint)(i * 4), 4)).ToArray();
                        long started = clock.ElapsedMilliseconds;
                        Check.True(Task.WaitAll(reads, 10000), "the reads done");
                        long elapsed = clock.ElapsedMilliseconds;
                        for (int i = 0; i < Reads; i++)
                            Check.Bytes(BlockAt((uint)(i * 4)), reads[i].Result, "read " + i);
                        Console.WriteLine("      {0} reads, window {1}, answers after {2} ms: started in {3} ms, done in {4} ms",
                            Reads, Window, DelayMs, started, elapsed);
                        // Four rounds at least; one at a time would take sixteen times as long.
                        Check.True(elapsed >= 4 * DelayMs - 10 && elapsed < 2500, "done in " + elapsed + " ms");
                        Check.True(started < 1000, "the calls took " + started + " ms to return");
                        // The whole window at once, or nearly (the peer's thread
                        // may lag the first sends on a loaded machine), never more.
                        Check.True(peer.HeldAtOnce <= Window && peer.HeldAtOnce > Window / 2,
                            peer.HeldAtOnce + " requests under way at once");
                        Check.Equal(Reads, peer.Taken, "requests sent");
                        Check.Equal(0, session.Outstanding, "requests left");
                    }
                } },
            { "a token cancels a started request at once, and its place is free again", () => WithPeer((session, peer) =>
                {
                    using (var cancelling = new CancellationTokenSource())
                    {
                        Task<byte[]> reading = session.ReadAsync(1, 0, 4, 5000, cancelling.Token);
                        peer.Receive(); // under way in the library
                        var clock = Stopwatch.StartNew();
                        cancelling.Cancel();
                        var error = Check.Awaited<OperationCanceledException>(reading, "the cancelled read");
                        Check.True(clock.ElapsedMilliseconds < 1000, "ended " + clock.ElapsedMilliseconds + " ms after the cancel, its limit is 5000");
                        Check.True(reading.IsCanceled, "the task is cancelled");
                        Check.Equal(cancelling.Token, error.CancellationToken, "the token carried");
                        Check.True(error.Message.Contains(Session.Text(SessionResult.Cancelled)),
                            "the library's own completion ended it: " + error.Message);
                        // A window of one: the next request starts only once
                        // the cancelled one's completion was taken.
                        Task<byte[]> next = session.ReadAsync(1, 4, 4);
                        byte[] request = peer.Receive();
                        Check.Equal(4u, AddressOf(request), "the next read's address");
                        peer.Answer(request, Ascii("next"));
                        Check.Bytes(Ascii("next"), Check.Result(next, "the next read"), "the next read");
                    }
                }, 1) },
            { "a cancel after the answer leaves the answer", () => WithPeer((session, peer) =>
                {
                    using (var cancelling = new CancellationTokenSource())
                    {
                        Task<int> registering = session.RegisterAsync(3, 0, cancelling.Token);
                        peer.Answer(peer.Receive(), 1);
                        Check.Equal(1, Check.Result(registering, "RegisterAsync"), "RegisterAsync");
                        cancelling.Cancel();
                        Check.True(registering.Status == TaskStatus.RanToCompletion, "still done with its answer");
                    }
                }) },
            { "a token fired before its turn ends a waiting request, and nothing is sent", () => WithPeer((session, peer) =>
                {
                    using (var cancelling = new CancellationTokenSource())
                    {
                        Task<byte[]> first = session.ReadAsync(1, 0, 4);
                        byte[] request = peer.Receive();
                        Task<byte[]> second = session.ReadAsync(1, 8, 4, 0, cancelling.Token); // no place for it
                        Check.True(!second.IsCompleted, "the second waits");
                        cancelling.Cancel();
                        var error = Check.Awaited<OperationCanceledException>(second, "the waiting read");
                        Check.True(error.Message.Contains("before its turn"), error.Message);
                        peer.Answer(request, Ascii("done"));
                        Check.Bytes(Ascii("done"), Check.Result(first, "the first read"), "the first read");
                        session.Send(Ascii("marker"));
                        Check.Bytes(Concat(new byte[] { 5, 6, 0 }, Ascii("marker")), peer.Receive(),
                            "the next datagram after the first read");
                        Check.Equal(0, session.Outstanding, "requests left");
                        var already = new CancellationTokenSource();
                        already.Cancel();
                        Check.True(session.ReadAsync(1, 0, 4, 0, already.Token).IsCanceled, "a token fired already");
                    }
                }, 1) },
            { "a full window holds requests until a place frees, each within its time limit", () => WithPeer((session, peer) =>
                {
                    Task<byte[]> first = session.ReadAsync(1, 0, 4);
                    byte[] request = peer.Receive();
                    Task<byte[]> patient = session.ReadAsync(1, 8, 4, 5000);
                    var clock = Stopwatch.StartNew();
                    Task<byte[]> hasty = session.ReadAsync(1, 16, 4, 100);
                    var busy = Check.Awaited<BusyException>(hasty, "the read whose limit ended first");
                    Check.True(clock.ElapsedMilliseconds >= 90 && clock.ElapsedMilliseconds < 2000,
                        "busy after " + clock.ElapsedMilliseconds + " ms");
                    Check.Equal((int?)SessionResult.Busy, busy.Result, "the result carried");
                    Check.True(!patient.IsCompleted && !first.IsCompleted, "the others still wait");
                    peer.Answer(request, Ascii("one!"));
                    Check.Bytes(Ascii("one!"), Check.Result(first, "the first read"), "the first read");
                    request = peer.Receive();
                    Check.Equal(8u, AddressOf(request), "the patient read, started once the place freed");
                    peer.Answer(request, Ascii("two!"));
                    Check.Bytes(Ascii("two!"), Check.Result(patient, "the patient read"), "the patient read");
                }, 1) },
            { "a waiting request's default limit is the sum of doubling waits", () =>
                {
                    // 50, 100 and 200 ms: 350 in all, where 3 * 50 would be 150.
                    using (var peer = new RawPeer())
                    using (var session = new Session("127.0.0.1", peer.Port, 0,
                        new TavrixOptions { WaitMs = 50, Sends = 3, DoubleWaits = 1, Window = 1 }))
                    {
                        Task<byte[]> first = session.ReadAsync(1, 0, 4, 5000);
                        peer.Receive();
                        var clock = Stopwatch.StartNew();
                        Task<byte[]> waiting = session.ReadAsync(1, 8, 4);
                        Check.Awaited<BusyException>(waiting, "the waiting read");
                        Check.True(clock.ElapsedMilliseconds >= 340 && clock.ElapsedMilliseconds < 3000,
                            "busy after " + clock.ElapsedMilliseconds + " ms");
                        Check.True(!first.IsCompleted, "the first read, with its own limit, still under way");
                    }
                } },
            { "a place a blocking call frees starts a waiting request", () => WithPeer((session, peer) =>
                {
                    byte[] blockingRead = null;
                    var blocking = new Thread(() => blockingRead = session.Read(1, 0, 4));
                    blocking.Start();
                    byte[] request = peer.Receive(); // the blocking read holds the only place
                    Task<byte[]> waiting = session.ReadAsync(1, 8, 4);
                    peer.Answer(request, Ascii("wait"));
                    Check.True(blocking.Join(5000), "the blocking read returned");
                    Check.Bytes(Ascii("wait"), blockingRead, "the blocking read");
                    request = peer.Receive();
                    Check.Equal(8u, AddressOf(request), "the waiting read's address");
                    peer.Answer(request, Ascii("held"));
                    Check.Bytes(Ascii("held"), Check.Result(waiting, "the waiting read"), "the waiting read");
                }, 1) },
            { "a second registration waits its turn, then is busy", () => WithPeer((session, peer) =>
                {
                    Task<int> first = session.RegisterAsync(1);
                    peer.Receive();
                    Check.Equal((int?)SessionResult.Busy,
                        Check.Throws<BusyException>(() => session.Register(1, 50), "second registration").Result, "the result carried");
                    Task<int> second = session.RegisterAsync(1, 50);
                    Check.Equal((int?)SessionResult.Busy, Check.Awaited<BusyException>(second, "second RegisterAsync").Result,
                        "the result carried");
                    session.Close();
                    Check.Awaited<ClosedException>(first, "the first, closed while waiting");
                }) },
            { "ReceiveAsync completes when a message is pushed, in the order of the calls", () => WithPeer((session, peer) =>
                {
                    Introduce(session, peer);
                    Task<SessionMessage> first = session.ReceiveAsync();
                    Task<SessionMessage> second = session.ReceiveAsync();
                    Check.True(!first.IsCompleted && !second.IsCompleted, "nothing pushed yet");
                    peer.Send(PushedWrite);
                    SessionMessage write = Check.Result(first, "the first ReceiveAsync");
                    Check.Equal("Write 2 272 abc", write.Kind + " " + write.Area + " " + write.Address + " "
                        + System.Text.Encoding.ASCII.GetString(write.Data), "the first message");
                    Check.True(!second.IsCompleted, "one message, one task");
                    peer.Send(PushedData);
                    Check.Bytes(Ascii("xy"), Check.Result(second, "the second ReceiveAsync").Data, "the second message");
                    peer.Send(PushedData);
                    Check.Bytes(Ascii("xy"), Check.Result(session.ReceiveAsync(), "a message queued already").Data,
                        "a message queued before the call");
                }) },
            { "a cancelled ReceiveAsync ends at once and loses no message", () => WithPeer((session, peer) =>
                {
                    Introduce(session, peer);
                    using (var cancelling = new CancellationTokenSource())
                    {
                        Task<SessionMessage> receiving = session.ReceiveAsync(cancelling.Token);
                        var clock = Stopwatch.StartNew();
                        cancelling.Cancel();
                        Check.Awaited<OperationCanceledException>(receiving, "the cancelled ReceiveAsync");
                        Check.True(clock.ElapsedMilliseconds < 1000, "ended after " + clock.ElapsedMilliseconds + " ms");
                        Check.True(receiving.IsCanceled, "the task is cancelled");
                    }
                    peer.Send(PushedData);
                    Check.Bytes(Ascii("xy"), Check.Result(session.ReceiveAsync(), "the next ReceiveAsync").Data,
                        "the message pushed after the cancel");
                    Check.Equal(0, session.Outstanding, "receivers left");
                }) },
            { "Dispose ends every pending task once with ClosedException", () => WithPeer((session, peer) =>
                {
                    Introduce(session, peer);
                    var tasks = new List<Task>();
                    tasks.Add(session.ReadAsync(1, 0, 4));
                    tasks.Add(session.WriteAsync(1, 8, Ascii("data")));
                    peer.Receive();
                    peer.Receive(); // both under way: the window is full
                    tasks.Add(session.ReadAsync(1, 16, 4));
                    tasks.Add(session.RegisterAsync(1));
                    tasks.Add(session.ReceiveAsync());
                    tasks.Add(session.ReceiveAsync());
                    Check.Equal(tasks.Count, session.Outstanding, "pending");
                    int ends = 0;
                    foreach (Task task in tasks)
                        task.ContinueWith(done => Interlocked.Increment(ref ends), TaskContinuationOptions.ExecuteSynchronously);
                    var clock = Stopwatch.StartNew();
                    session.Dispose();
                    foreach (Task task in tasks)
                        Check.Equal((int?)SessionResult.Closed, Check.Awaited<ClosedException>(task, "a pending task").Result,
                            "the result carried");
                    Check.True(clock.ElapsedMilliseconds < 2000, "ended after " + clock.ElapsedMilliseconds + " ms");
                    Eventually(() => Volatile.Read(ref ends) == tasks.Count, "every continuation ran");
                    session.Dispose();
                    Check.Equal(0, session.Outstanding, "pending after Dispose");
                    Check.Awaited<ClosedException>(session.ReadAsync(1, 0, 4), "a read after Dispose");
                    Check.Awaited<ClosedException>(session.ReceiveAsync(), "ReceiveAsync after Dispose");
                    Check.Equal(tasks.Count, Volatile.Read(ref ends), "continuations, each once");
                }, 2) },
            { "threads starting and cancelling at once leave every task ended and nothing held", () =>
                {
                    const int Threads = 4, Each = 50, Window = 8;
                    using (var peer = new AnsweringPeer(5, request => BlockAt(AddressOf(request))))
                    using (var session = new Session("127.0.0.1", peer.Port, 0,
                        new TavrixOptions { WaitMs = 5000, Sends = 1, Window = Window }))
                    {
                        var reads = new Task<byte[]>[Threads * Each];
                        var tokens = new List<CancellationTokenSource>();
                        var threads = Enumerable.Range(0, Threads).Select(t => new Thread(() =>
                        {
                            for (int i = 0; i < Each; i++)
                            {
                                int n = t * Each + i;
                                var cancelling = new CancellationTokenSource();
                                lock (tokens)
                                    tokens.Add(cancelling);
                                reads[n] = session.ReadAsync(1, (uint)(n * 4), 4, 0, cancelling.Token);
                                if (n % 3 == 0)
                                    cancelling.Cancel(); // under way, waiting for a place, or done
                            }
                        })).ToList();
                        threads.ForEach(thread => thread.Start());
                        threads.ForEach(thread => thread.Join());
                        for (int n = 0; n < reads.Length; n++)
                        {
                            Check.True(Check.Ends(reads[n]), "read " + n + " ended");
                            if (reads[n].IsCanceled)
                                Check.True(n % 3 == 0, "read " + n + " cancelled, no token fired for it");
                            else
                                Check.Bytes(BlockAt((uint)(n * 4)), reads[n].Result, "read " + n);
                        }
                        // (The peer holds cancelled requests too: what it held at
                        // once says nothing of the window here.)
                        Check.Equal(0, session.Outstanding, "requests left");
                        tokens.ForEach(token => token.Dispose());
                    }
                } },
            { "a close while completions arrive leaves no task pending", () => WithServers((s, servers) =>
                {
                    const int Reads = 200;
                    var reads = Enumerable.Range(0, Reads).Select(i => s[0].ReadAsync(2, (uint)(i * 8), 8)).ToArray();
                    Check.Result(reads[0], "the first read");
                    s[0].Close();
                    foreach (var read in reads)
                        Check.True(Check.Ends(read), "every read ended");
                    int closed = reads.Count(read => read.IsFaulted && read.Exception.InnerException is ClosedException);
                    int done = reads.Count(read => read.Status == TaskStatus.RanToCompletion);
                    Check.Equal(Reads, closed + done, "reads done or closed (" + done + " done)");
                    Check.Equal(0, s[0].Outstanding, "pending after Close");
                }) },
            { "a process that ends as soon as its session is disposed ends cleanly", () =>
                {
                    using (var server = new ReferenceServer())
                    {
                        // Mono aborted nine ends in ten of this when Close left
                        // work on the pool: five in a row show it gone.
                        for (int run = 1; run <= 5; run++)
                        {
                            var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                "--debug \"" + typeof(SessionAsyncTests).Assembly.Location + "\" async-exit " + server.Port)
                            {
                                UseShellExecute = false,
                                RedirectStandardOutput = true,
                                RedirectStandardError = true,
                            };
                            using (Process child = Process.Start(start))
                            {
                                var errors = child.StandardError.ReadToEndAsync();
                                string output = child.StandardOutput.ReadToEnd() + errors.Result;
                                Check.True(child.WaitForExit(30000), "run " + run + ": the child ends");
                                Check.Equal(0, child.ExitCode, "run " + run + ": the child's exit (" + output.Trim() + ")");
                            }
                        }
                    }
                } },
        };
    }

    // The child of the last case: started requests on a session, which is
    // disposed as Main returns.
    public static int ExitAfterStarted(int port)
    {
        using (var session = new Session("127.0.0.1", port))
        {
            session.Register(1);
            session.WriteAsync(0, 0x100, Ascii("hello")).Wait();
            return Ascii("hello").SequenceEqual(session.ReadAsync(0, 0x100, 5).Result) ? 0 : 3;
        }
    }
}
