"""The session library's log as records of the "tavrix" loggers: the levels
both ways, each line through the ctypes callback, and the lines of sessions
that open, close, resend and time out against a peer that answers when the
test says so."""
import logging
import sys
import threading
import unittest

from support import SilentPeer, library_path

import tavrix
from tavrix import log

WAIT_S = 5.0


class Records(logging.Handler):
    """The records that reach it, and a wait for one."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []
        self.came = threading.Condition()

    def emit(self, record):
        with self.came:
            self.records.append(record)
            self.came.notify_all()

    def of(self, session):
        with self.came:
            return [record for record in self.records if getattr(record, "session", None) == session]

    def wait_for(self, session, event):
        """The first record of `session`'s `event`; fails after WAIT_S."""
        def found():
            return next((record for record in self.of(session) if record.event == event), None)

        with self.came:
            self.came.wait_for(lambda: found() is not None, WAIT_S)
        record = found()
        if record is None:
            raise AssertionError("no %s record of session %d; came: %r" % (event, session, [
                (each.session, each.event, each.getMessage()) for each in self.records]))
        return record


class LoggerTestCase(unittest.TestCase):
    """The "tavrix" logger with a Records handler; its level and the
    library's put back after."""

    def setUp(self):
        self.records = Records()
        saved = log.logger.level
        log.logger.addHandler(self.records)
        self.addCleanup(log.logger.removeHandler, self.records)
        self.addCleanup(tavrix.route_log, saved)


class Levels(LoggerTestCase):
    def test_python_levels_give_the_librarys(self):
        for python_level, library_level in [
            (5, log.LOG_DEBUG), (logging.DEBUG, log.LOG_DEBUG),
            (15, log.LOG_INFO), (logging.INFO, log.LOG_INFO), (25, log.LOG_WARNING),
            (logging.WARNING, log.LOG_WARNING), (logging.ERROR, log.LOG_OFF),
            (logging.CRITICAL, log.LOG_OFF),
        ]:
            with self.subTest(python_level=python_level):
                self.assertEqual(log.library_level(python_level), library_level)
                self.assertEqual(tavrix.route_log(python_level), library_level)
                self.assertEqual(log.wanted_level(), library_level)

    def test_a_tavrix_logger_without_a_level_follows_the_roots(self):
        saved = logging.root.level
        self.addCleanup(logging.root.setLevel, saved)
        for root_level, library_level in [(logging.DEBUG, log.LOG_DEBUG),
                                          (logging.WARNING, log.LOG_WARNING),
                                          (logging.CRITICAL, log.LOG_OFF)]:
            with self.subTest(root_level=root_level):
                logging.root.setLevel(root_level)
                self.assertEqual(tavrix.route_log(logging.NOTSET), library_level)

    def test_one_lines_logger_more_detailed_than_the_rest_raises_the_librarys_level(self):
        tavrix.route_log(logging.WARNING)
        resent = logging.getLogger("tavrix.session.resent")
        resent.setLevel(logging.DEBUG)
        self.addCleanup(resent.setLevel, logging.NOTSET)
        self.assertEqual(tavrix.route_log(), log.LOG_DEBUG)

    def test_logging_disabled_turns_the_library_off(self):
        tavrix.route_log(logging.DEBUG)
        logging.disable(logging.CRITICAL)
        self.addCleanup(logging.disable, logging.NOTSET)
        self.assertEqual(tavrix.route_log(), log.LOG_OFF)

    def test_each_line_becomes_a_record_of_its_events_logger(self):
        tavrix.route_log(logging.DEBUG)
        # [library level, event, text, Python level, logger, event field, message]
        cases = [
            (2, 1, b"session 7 opened to 127.0.0.1:9", logging.INFO, "tavrix.session.opened",
             "opened", "session 7 opened to 127.0.0.1:9"),
            (2, 2, b"session 7 closed", logging.INFO, "tavrix.session.closed", "closed",
             "session 7 closed"),
            (1, 3, b"does not answer", logging.WARNING, "tavrix.session.link", "link",
             "does not answer"),
            (2, 3, b"answers", logging.INFO, "tavrix.session.link", "link", "answers"),
            (3, 4, b"resent", logging.DEBUG, "tavrix.session.resent", "resent", "resent"),
            (3, 5, b"refused 3 bytes", logging.DEBUG, "tavrix.session.refused", "refused",
             "refused 3 bytes"),
            (2, 6, b"2 dropped", logging.INFO, "tavrix.session.dropped", "dropped", "2 dropped"),
            (9, 77, b"later", logging.DEBUG, "tavrix.session", "77", "later"),
            (3, 4, b"\xff%s", logging.DEBUG, "tavrix.session.resent", "resent", "\ufffd%s"),
            (3, 4, None, logging.DEBUG, "tavrix.session.resent", "resent", ""),
        ]
        for index, (level, event, text, levelno, name, field, message) in enumerate(cases):
            with self.subTest(level=level, event=event, text=text):
                log._CALLBACK(index + 100, level, event, text, None)  # through the C thunk
                [record] = self.records.of(index + 100)
                self.assertEqual((record.levelno, record.name, record.event, record.getMessage()),
                                 (levelno, name, field, message))

    def test_a_handler_that_raises_raises_nothing_into_the_library(self):
        class Raising(logging.Handler):
            def emit(self, record):
                raise RuntimeError("handler")

        raising = Raising()
        log.logger.addHandler(raising)
        self.addCleanup(log.logger.removeHandler, raising)
        tavrix.route_log(logging.DEBUG)
        unraisable = []
        saved, sys.unraisablehook = sys.unraisablehook, unraisable.append
        self.addCleanup(setattr, sys, "unraisablehook", saved)
        log._CALLBACK(1, 2, 1, b"opened", None)
        self.assertEqual(unraisable, [])


class SessionLines(LoggerTestCase):
    """Lines of real sessions, which come on the library's callback thread."""

    def setUp(self):
        super().setUp()
        self.peer = SilentPeer()
        self.addCleanup(self.peer.close)

    def open(self, **options):
        return tavrix.open_session("127.0.0.1", self.peer.port, path=library_path("session"),
                                   **options)

    def test_opening_and_closing_give_info_records(self):
        self.assertEqual(tavrix.route_log(logging.INFO), log.LOG_INFO)
        session = self.open()
        handle, local_port = session.handle, session.local_port
        session.close()
        closed = self.records.wait_for(handle, "closed")
        opened, = [record for record in self.records.of(handle) if record.event == "opened"]
        self.assertEqual([record.event for record in self.records.of(handle)], ["opened", "closed"])
        self.assertEqual((opened.levelno, opened.name, closed.levelno, closed.name),
                         (logging.INFO, "tavrix.session.opened", logging.INFO,
                          "tavrix.session.closed"))
        self.assertIn("127.0.0.1:%d" % self.peer.port, opened.getMessage())
        self.assertIn("local port %d" % local_port, opened.getMessage())
        self.assertNotEqual(closed.thread, threading.get_ident())  # the library's thread

    def test_a_resend_gives_a_debug_record(self):
        tavrix.route_log(logging.DEBUG)
        with self.open(wait_ms=50, sends=2) as session:
            read = []
            thread = threading.Thread(target=lambda: read.append(session.read(1, 0, 2, timeout_ms=5000)))
            thread.start()
            self.peer.receive()
            resend = self.peer.receive()  # the first send went unanswered
            self.peer.answer_read(resend, b"ab")
            thread.join(WAIT_S)
            self.assertEqual(read, [b"ab"])
            record = self.records.wait_for(session.handle, "resent")
        self.assertEqual((record.levelno, record.name), (logging.DEBUG, "tavrix.session.resent"))
        self.assertIn("send 2 of 2", record.getMessage())

    def test_at_warning_a_server_that_stops_answering_is_the_one_record(self):
        self.assertEqual(tavrix.route_log(logging.WARNING), log.LOG_WARNING)
        with self.open(wait_ms=50, sends=1) as session:
            with self.assertRaises(tavrix.NoAnswer):
                session.read(1, 0, 2)
            record = self.records.wait_for(session.handle, "link")
            # Lines come in the order written: no opened line came before it.
            self.assertEqual([each.event for each in self.records.of(session.handle)], ["link"])
        self.assertEqual((record.levelno, record.name), (logging.WARNING, "tavrix.session.link"))
        self.assertIn("does not answer", record.getMessage())

    def test_with_the_log_off_a_session_gives_no_records(self):
        self.assertEqual(tavrix.route_log(logging.ERROR), log.LOG_OFF)
        unheard = self.open()
        unheard_handle = unheard.handle
        unheard.close()
        tavrix.route_log(logging.INFO)
        heard = self.open()
        heard_handle = heard.handle
        heard.close()
        self.records.wait_for(heard_handle, "closed")
        # The lines of the first, had it written any, would have come first.
        self.assertEqual(self.records.of(unheard_handle), [])

    def test_a_session_opened_after_a_level_change_is_heard_without_route_log(self):
        tavrix.route_log(logging.ERROR)
        log.logger.setLevel(logging.INFO)  # route_log() not called: opening looks
        session = self.open()
        handle = session.handle
        session.close()
        self.records.wait_for(handle, "opened")


if __name__ == "__main__":
    unittest.main()
