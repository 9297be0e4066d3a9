// The sessions a session test runs in: two on each of two reference servers,
// or one with a peer that answers when the test says so.
using System;
using Tavrix;

static class SessionFixtures
{
    public static void WithServers(Action<Session[], ReferenceServer[]> body)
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
    }

    // One send of up to 5 s per request, so that nothing is sent twice and
    // the test decides when an answer comes; `window` 0 the default.
    public static void WithPeer(Action<Session, RawPeer> body, int window = 0)
    {
        using (var peer = new RawPeer())
        using (var session = new Session("127.0.0.1", peer.Port, 0,
            new TavrixOptions { WaitMs = 5000, Sends = 1, Window = window }))
            body(session, peer);
    }

    // The peer has the session's address once it took a datagram from it.
    public static void Introduce(Session session, RawPeer peer)
    {
        session.Send(Wire.Ascii("hello"));
        Check.Bytes(Wire.Concat(new byte[] { 5, 5, 0 }, Wire.Ascii("hello")), peer.Receive(), "the session's hello");
    }
}
