// A server on 127.0.0.1 that answers every request itself, on a thread of its
// own, a fixed delay after it took it; and counts the requests it held
// unanswered at once, which is how many a client had under way.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Net;
using System.Net.Sockets;
using System.Threading;

sealed class AnsweringPeer : IDisposable
{
    // The peer's life at most, so that a test that never disposes it ends.
    const int LifeMs = 60000;

    readonly Socket socket = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
    readonly int delayMs;
    readonly Func<byte[], byte[]> tailOf;
    readonly Thread thread;
    volatile bool stopping;
    readonly object counts = new object();
    int taken, heldAtOnce;

    // `tailOf` gives the tail of the answer to a request (see Wire.AnswerTo),
    // or null to leave it unanswered.
    public AnsweringPeer(int delayMs, Func<byte[], byte[]> tailOf)
    {
        socket.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        this.delayMs = delayMs;
        this.tailOf = tailOf;
        thread = new Thread(Serve) { IsBackground = true };
        thread.Start();
    }

    public int Port
    {
        get { return ((IPEndPoint)socket.LocalEndPoint).Port; }
    }

    public int Taken
    {
        get { lock (counts) return taken; }
    }

    public int HeldAtOnce
    {
        get { lock (counts) return heldAtOnce; }
    }

    sealed class Held
    {
        public byte[] Answer;
        public EndPoint To;
        public long DueMs;
    }

    void Serve()
    {
        var clock = Stopwatch.StartNew();
        var held = new Queue<Held>(); // due in the order taken: one delay for all
        byte[] datagram = new byte[65536];
        while (!stopping && clock.ElapsedMilliseconds < LifeMs)
        {
            while (held.Count > 0 && held.Peek().DueMs <= clock.ElapsedMilliseconds)
            {
                Held due = held.Dequeue();
                socket.SendTo(due.Answer, due.To);
            }
            long waitMs = held.Count > 0 ? Math.Max(0, held.Peek().DueMs - clock.ElapsedMilliseconds) : 20;
            if (!socket.Poll((int)Math.Min(waitMs, 20) * 1000, SelectMode.SelectRead))
                continue;
            EndPoint from = new IPEndPoint(IPAddress.Any, 0);
            int length = socket.ReceiveFrom(datagram, ref from);
            byte[] request = new byte[length];
            Array.Copy(datagram, request, length);
            byte[] tail = tailOf(request);
            lock (counts)
            {
                taken++;
                if (tail != null)
                    heldAtOnce = Math.Max(heldAtOnce, held.Count + 1);
            }
            if (tail != null)
                held.Enqueue(new Held { Answer = Wire.AnswerTo(request, tail), To = from,
                    DueMs = clock.ElapsedMilliseconds + delayMs });
        }
    }

    public void Dispose()
    {
        stopping = true;
        thread.Join();
        socket.Close();
    }
}
