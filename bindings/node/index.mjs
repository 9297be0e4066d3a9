// tavrix for Node.js as an ES module: the names of index.js, from the one
// instance of it that require('tavrix') also gives.
//
//   import { load, NoAnswerError } from 'tavrix';
import tavrix from './index.js';

export const {
  load,
  openSession,
  candidates,
  Threaded,
  Direct,
  SessionLibrary,
  Session,
  Listener,
  PushedMessage,
  TavrixError,
  NoAnswerError,
  RefusedError,
  NotConnectedError,
  ClosedError,
  ConnectFailedError,
  SendFailedError,
  BusyError,
  BadArgumentError,
  AbortError,
  LibraryNotFoundError,
  WrongMachineError,
  MAX_BLOCK,
  THREADED_MAX_DATA,
  DIRECT_MAX_DATA,
  SESSION_MAX_DATA,
  SESSION_MAX_WINDOW,
  SESSION_MAX_BATCH,
  RESULTS,
  LINK_STATES,
} = tavrix;

export default tavrix;
