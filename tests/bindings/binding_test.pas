{ The Pascal declarations driven against the real library and the bundled center, the way a
  Delphi or Free Pascal host drives them: every export through the wrapper, notifications from
  the center's thread. Run once under a UTF-8 locale and once under a GBK one (on Windows: code
  page 936); the first run also prints the per-call cost.

    binding_test [bench|exit]      (exit: the program ends without freeing its client) }
program binding_test;

{$MODE DELPHI}
{$H+}
{$CODEPAGE UTF8}

uses
  // cthreads: callbacks arrive on the center's thread.
  {$IFDEF UNIX}cthreads,{$ENDIF}
  Classes, SysUtils, SyncObjs, Quenvar;

const
  Account: UnicodeString = 'taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;';
  Picture: UnicodeString = 'softcode=QVTEST;personAccount=alice;token=t;origin=1;';
  Banner: UnicodeString = '{"picture":"banner.png"}';
  IgnoredLine = 'ignored: called inside a notification of the center';

type
  { A list of texts; the recorder's lock guards it. }
  TTexts = class
    Items: array of UnicodeString;
    Count: Integer;
    procedure Add(const S: UnicodeString);
  end;

  TRecorder = class
    Lock: TCriticalSection;
    News, States: TTexts;
    MainThread: TThreadID;
    Replaced: Integer;
    constructor Create;
    function Where: UnicodeString;
    procedure OnNew(const PersonAccount, TaxpayerNo, Json: UnicodeString);
    procedure OnState(const Text: UnicodeString);
    procedure OnCount(const PersonAccount, TaxpayerNo, Json: UnicodeString);
    procedure OnNewReleasing(const PersonAccount, TaxpayerNo, Json: UnicodeString);
    function WaitFor(List: TTexts; Count: Integer): UnicodeString;
    function Entry(List: TTexts; Index: Integer): UnicodeString;
    function Count(List: TTexts): Integer;
  end;

  TWorker = class(TThread)
    Index, Wrong, Calls: Integer;
    Own: Boolean;
    procedure Execute; override;
  end;

  { The new-message handler of InsideHandlers: the first call after arming does the action. }
  TProbe = class
    Place, Action: Integer; { Action -1: not armed }
    Acted: TThreadID;
    HasActed: Boolean;
    Seen: Integer;
    Client: TQuenvarClient;
    Entered, Releasing: TEvent;
    procedure OnNew(const PersonAccount, TaxpayerNo, Json: UnicodeString);
  end;

  { A call on a thread of its own: AddLocalMsg of the probe's client, or TQuenvarClient.Release. }
  TCall = class(TThread)
    AddLocal: Boolean;
    Back: UnicodeString;
    Done: TEvent;
    procedure Execute; override;
  end;

var
  Checks: Integer = 0;
  Rec: TRecorder;
  Client: TQuenvarClient;
  Probe: TProbe;

procedure TTexts.Add(const S: UnicodeString);
begin
  if Count = Length(Items) then
    SetLength(Items, Count * 2 + 8);
  Items[Count] := S;
  Inc(Count);
end;

constructor TRecorder.Create;
begin
  Lock := TCriticalSection.Create;
  News := TTexts.Create;
  States := TTexts.Create;
  MainThread := GetCurrentThreadId;
end;

function TRecorder.Where: UnicodeString;
begin
  if GetCurrentThreadId = MainThread then Result := 'caller' else Result := 'center';
end;

procedure TRecorder.OnNew(const PersonAccount, TaxpayerNo, Json: UnicodeString);
begin
  Lock.Enter;
  try
    News.Add(Where + '|' + (PersonAccount) + '|' + (TaxpayerNo) + '|' + (Json));
  finally
    Lock.Leave;
  end;
end;

procedure TRecorder.OnState(const Text: UnicodeString);
begin
  Lock.Enter;
  try
    States.Add(Where + '|' + (Text));
  finally
    Lock.Leave;
  end;
end;

procedure TRecorder.OnCount(const PersonAccount, TaxpayerNo, Json: UnicodeString);
begin
  InterlockedIncrement(Replaced);
end;

procedure TRecorder.OnNewReleasing(const PersonAccount, TaxpayerNo, Json: UnicodeString);
begin
  TQuenvarClient.Release;
  OnNew(PersonAccount, TaxpayerNo, Json);
end;

{ Bounded wait (10 s) until List holds Count entries: the entry at Count-1, or ''. }
function TRecorder.WaitFor(List: TTexts; Count: Integer): UnicodeString;
var
  Tries: Integer;
begin
  for Tries := 1 to 1000 do
  begin
    Lock.Enter;
    try
      if List.Count >= Count then
        Exit(List.Items[Count - 1]);
    finally
      Lock.Leave;
    end;
    Sleep(10);
  end;
  Result := '';
end;

function TRecorder.Entry(List: TTexts; Index: Integer): UnicodeString;
begin
  Lock.Enter;
  try
    if Index < List.Count then Result := List.Items[Index] else Result := '';
  finally
    Lock.Leave;
  end;
end;

function TRecorder.Count(List: TTexts): Integer;
begin
  Lock.Enter;
  try
    Result := List.Count;
  finally
    Lock.Leave;
  end;
end;

procedure Check(Ok: Boolean; const What: UnicodeString);
begin
  if not Ok then
  begin
    WriteLn('FAIL: ', What);
    TQuenvarClient.Release;
    Halt(1);
  end;
  Inc(Checks);
  WriteLn('ok ', What);
end;

function Starts(const Prefix, S: UnicodeString): Boolean;
begin
  Result := Copy(S, 1, Length(Prefix)) = Prefix;
end;

function Ends(const Suffix, S: UnicodeString): Boolean;
begin
  Result := (Length(S) >= Length(Suffix)) and
    (Copy(S, Length(S) - Length(Suffix) + 1, Length(Suffix)) = Suffix);
end;

function Repeated(const S: UnicodeString; Count: Integer): UnicodeString;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Count do
    Result := Result + S;
end;

{ The code of an EQuenvar the call raises, 0 when it raises none. }
function CodeOf(const ExportName: string; const Params: UnicodeString): Integer;
var
  Answer: UnicodeString;
begin
  Result := 0;
  try
    if ExportName = 'GetMsgList' then Client.GetMsgList(Params)
    else if ExportName = 'GetLatestMsgList' then Client.GetLatestMsgList(Params)
    else if ExportName = 'GetADPicture' then Client.TryGetADPicture(Params, Answer)
    else if ExportName = 'OpenReader' then Client.OpenReader(Params)
    else if ExportName = 'ModifyMsgState' then Client.ModifyMsgState('alice', Params)
    else if ExportName = 'AddLocalMsg' then Client.AddLocalMsg(Params)
    else if ExportName = 'SendShortMsg' then Client.SendShortMsg(Params)
    else raise Exception.Create('no such export in this test: ' + ExportName);
  except
    on E: EQuenvar do Result := E.Code;
  end;
end;

procedure TWorker.Execute;
var
  I: Integer;
  Answer: UnicodeString;
  Mine: TQuenvarClient;
  Ok: Boolean;
begin
  Mine := Client;
  if Own then Mine := TQuenvarClient.Create;
  try
    for I := 0 to Calls - 1 do
    begin
      if Index mod 2 = 0 then
        Ok := Mine.TryGetADPicture(Picture, Answer) and (Answer = Banner)
      else
        Ok := Pos(('"total":5}'), (Mine.GetMsgList('pageNo=' + UnicodeString(IntToStr(I mod 5 + 1)) + ';pageSize=1;' + Account))) > 0;
      if not Ok then Inc(Wrong);
    end;
  except
    Inc(Wrong);
  end;
  if Own then Mine.Free;
end;

{ Eight threads, each Calls calls; the number of wrong answers. }
function RunWorkers(Calls: Integer; Own: Boolean): Integer;
var
  Workers: array[0..7] of TWorker;
  I: Integer;
begin
  for I := 0 to 7 do
  begin
    Workers[I] := TWorker.Create(True);
    Workers[I].Index := I;
    Workers[I].Calls := Calls;
    Workers[I].Own := Own;
    Workers[I].Start;
  end;
  Result := 0;
  for I := 0 to 7 do
  begin
    Workers[I].WaitFor;
    Inc(Result, Workers[I].Wrong);
    Workers[I].Free;
  end;
end;

function MsPerCall(Calls: Integer; Bare: Boolean; const Params: UnicodeString; Picture: Boolean): Double;
var
  Start: QWord;
  I: Integer;
  Buffer: array of AnsiChar;
  Answer: UnicodeString;
  P: RawByteString;
begin
  SetLength(Buffer, QV_RESULT_BUFFER_SIZE);
  P := UTF8Encode(Params); { the benchmark runs under UTF-8 }
  Start := GetTickCount64;
  for I := 1 to Calls do
    if Bare and Picture then Quenvar.GetADPicture(PAnsiChar(P), @Buffer[0])
    else if Bare then Quenvar.GetMsgList(PAnsiChar(P), @Buffer[0])
    else if Picture then Client.TryGetADPicture(Params, Answer)
    else Client.GetMsgList(Params);
  Result := (GetTickCount64 - Start) / Calls;
end;

{ Figures only: this machine may be busy. }
procedure Benchmark;
var
  Page: UnicodeString;
  Start: QWord;
  Own: Boolean;
begin
  Page := 'pageNo=1;pageSize=20;' + Account;
  WriteLn(Format('bench GetADPicture: wrapper %.4f ms/call, bare %.4f ms/call (2000 calls)',
    [MsPerCall(2000, False, Picture, True), MsPerCall(2000, True, Picture, True)]));
  WriteLn(Format('bench GetMsgList:   wrapper %.4f ms/call, bare %.4f ms/call (2000 calls)',
    [MsPerCall(2000, False, Page, False), MsPerCall(2000, True, Page, False)]));
  for Own := False to True do
  begin
    Start := GetTickCount64;
    RunWorkers(2000, Own);
    if Own then
      WriteLn(Format('bench 8 threads x 2,000 calls, a client per thread: %.2f s', [(GetTickCount64 - Start) / 1000]))
    else
      WriteLn(Format('bench 8 threads x 2,000 calls, one shared client: %.2f s', [(GetTickCount64 - Start) / 1000]));
  end;
end;

{ Ends the process at once: an orderly end would wait for a deadlocked call too. }
{$IFDEF MSWINDOWS}
procedure ExitProcess(Code: Cardinal); stdcall; external 'kernel32.dll' name 'ExitProcess';
{$ELSE}
procedure ExitProcess(Code: Integer); cdecl; external 'c' name '_exit';
{$ENDIF}

procedure Stuck(const What: UnicodeString);
begin
  WriteLn('FAIL: ', What);
  Flush(Output);
  ExitProcess(1);
end;

{ Lines of the library's or the bundled center's log (beside the library) that hold Piece. }
function LogCount(const Name, Piece: string): Integer;
var
  Dir, Text: string;
  Log: TFileStream;
  At: Integer;
begin
  Result := 0;
  Dir := GetEnvironmentVariable('QV_BINDING_LIB_DIR');
  if Dir = '' then
    Dir := ExtractFilePath(ParamStr(0));
  Dir := IncludeTrailingPathDelimiter(Dir);
  if not FileExists(Dir + Name) then
    Exit;
  Log := TFileStream.Create(Dir + Name, fmOpenRead or fmShareDenyNone);
  try
    SetLength(Text, Log.Size);
    if Length(Text) > 0 then
      Log.ReadBuffer(Text[1], Length(Text));
  finally
    Log.Free;
  end;
  At := Pos(Piece, Text);
  while At > 0 do
  begin
    Inc(Result);
    Delete(Text, 1, At + Length(Piece) - 1);
    At := Pos(Piece, Text);
  end;
end;

function Said(Yes: Boolean; const IfYes, IfNo: UnicodeString): UnicodeString;
begin
  if Yes then Result := IfYes else Result := IfNo;
end;

procedure TProbe.OnNew(const PersonAccount, TaxpayerNo, Json: UnicodeString);
var
  A: Integer;
begin
  Rec.Lock.Enter;
  try
    A := Action;
    Action := -1;
    if A < 0 then
      Inc(Seen);
  finally
    Rec.Lock.Leave;
  end;
  if A < 0 then
    Exit;
  if Place = 2 then
  begin
    Entered.SetEvent;
    Releasing.WaitFor(10000);
    Sleep(200); { the release is under way, waiting for this notification to return }
  end;
  case A of
    0: TQuenvarClient.Release;
    1: FreeAndNil(Client);
    2: TQuenvarNotifications.RemoveMsgCallBack;
    3: TQuenvarNotifications.RegisterNewMsgCallBack(nil);
  end;
  Rec.Lock.Enter;
  try
    Acted := GetCurrentThreadId;
    HasActed := True;
  finally
    Rec.Lock.Leave;
  end;
end;

procedure TCall.Execute;
begin
  try
    if AddLocal then
      Back := Probe.Client.AddLocalMsg(Account + 'title=in;')
    else
      TQuenvarClient.Release;
  except
    on E: Exception do Back := 'raised ' + UnicodeString(E.Message);
  end;
  Done.SetEvent;
end;

{ The call on a thread of its own, bounded: one that does not return is a deadlock. The thread. }
function Bounded(const What: UnicodeString; AddLocal: Boolean; out Back: UnicodeString): TThreadID;
var
  Call: TCall;
begin
  Call := TCall.Create(True);
  Call.AddLocal := AddLocal;
  Call.Done := TEvent.Create(nil, True, False, '');
  Call.Start;
  if Call.Done.WaitFor(20000) <> wrSignaled then
    Stuck(What + ' did not return within 20 s');
  Call.WaitFor;
  Back := Call.Back;
  Result := Call.ThreadID;
  Call.Done.Free;
  Call.Free;
end;

{ TQuenvarClient.Release, freeing the last client, RemoveMsgCallBack and clearing the handler,
  each called by the new-message handler: in a notification of the center (the library does not
  release or remove there: one log line), inside AddLocalMsg on the calling thread (carried out
  when AddLocalMsg returns), and in a notification while another thread releases. Each returns in
  the handler, and the next call works. }
{ TQuenvarClient.Release closes every open client: a call on one is refused, and freeing it
  afterwards releases nothing more. }
procedure OneLifetime;
var
  Client: TQuenvarClient;
  Released: Integer;
  Refused: Boolean;
begin
  Client := TQuenvarClient.Create;
  try
    Client.GetUnreadMsgCount(Account);
    Released := LogCount('Halvorne.log', 'center released');
    TQuenvarClient.Release;
    Refused := False;
    try
      Client.GetUnreadMsgCount(Account);
    except
      on EQuenvar do
        Refused := True;
    end;
    Check(Refused, 'a call on a client that TQuenvarClient.Release closed is refused');
  finally
    Client.Free;
  end;
  Check(LogCount('Halvorne.log', 'center released') = Released + 1,
    'TQuenvarClient.Release and then freeing the last client release once');
end;

procedure InsideHandlers;
const
  Actions: array[0..3] of string = ('TQuenvarClient.Release', 'freeing the last client',
    'TQuenvarNotifications.RemoveMsgCallBack', 'clearing the handler');
  Releases: array[0..3] of Boolean = (True, True, False, False);
  ToLibrary: array[0..3] of Boolean = (True, True, True, False);
  Places: array[0..2] of string = ('a notification of the center', 'AddLocalMsg''s callback',
    'a notification during a release');
var
  P, A, Tries, ReleasedBefore, IgnoredBefore, SeenBefore: Integer;
  What, Back: UnicodeString;
  Released, Ignored, Kept, Works, Done: Boolean;
  Caller: TThreadID;
  After: TQuenvarClient;
begin
  Probe := TProbe.Create;
  Probe.Action := -1;
  Probe.Entered := TEvent.Create(nil, True, False, '');
  Probe.Releasing := TEvent.Create(nil, True, False, '');
  for P := 0 to 2 do
    for A := 0 to 3 do
    begin
      What := UnicodeString(Actions[A] + ' in ' + Places[P]);
      Released := (P = 2) or ((P = 1) and Releases[A]);
      Ignored := (P <> 1) and ToLibrary[A];
      Kept := ToLibrary[A] and not Released;
      Probe.Client := TQuenvarClient.Create;
      TQuenvarNotifications.RegisterNewMsgCallBack(Probe.OnNew);
      Probe.Entered.ResetEvent;
      Probe.Releasing.ResetEvent;
      ReleasedBefore := LogCount('Halvorne.log', 'center released');
      IgnoredBefore := LogCount('Quenvar.log', IgnoredLine);
      Caller := GetCurrentThreadId;
      Rec.Lock.Enter;
      try
        Probe.HasActed := False;
        Probe.Place := P;
        Probe.Action := A;
      finally
        Rec.Lock.Leave;
      end;
      if P = 1 then
      begin
        Caller := Bounded(What, True, Back);
        Check(Starts('msgID=', Back), What + ': AddLocalMsg still answers ' + Back);
      end
      else
      begin
        Probe.Client.TriggerGetData(Account + 'areaCode=440300;');
        if P = 2 then
        begin
          Probe.Entered.WaitFor(10000);
          Probe.Releasing.SetEvent;
          Bounded('TQuenvarClient.Release on another thread', False, Back);
        end;
      end;
      Done := False;
      for Tries := 1 to 2000 do
      begin
        Rec.Lock.Enter;
        try
          Done := Probe.HasActed;
        finally
          Rec.Lock.Leave;
        end;
        if Done then
          Break;
        Sleep(10);
      end;
      if not Done then
        Stuck(What + ' did not return in the handler');
      Check((Probe.Acted = Caller) = (P = 1), What + ': returns in the handler');
      Check((LogCount('Halvorne.log', 'center released') - ReleasedBefore = Ord(Released)) and
        (LogCount('Quenvar.log', IgnoredLine) - IgnoredBefore = Ord(Ignored)),
        What + ': ' + Said(Released, 'released', 'not released') + Said(Ignored, ', one log line', ''));
      After := TQuenvarClient.Create;
      try
        SeenBefore := InterlockedCompareExchange(Probe.Seen, 0, 0);
        Works := Starts('msgID=', After.AddLocalMsg(Account + 'title=after;')) and
          (After.GetUnreadMsgCount(Account) >= 1);
        Check(Works and (InterlockedCompareExchange(Probe.Seen, 0, 0) - SeenBefore = Ord(Kept)),
          What + ': the next call works, the handler ' + Said(Kept, 'kept', 'gone'));
        FreeAndNil(Probe.Client); { nil already when the handler freed it }
      finally
        After.Free;
      end;
      TQuenvarClient.Release;
    end;
end;

procedure Register;
begin
  TQuenvarNotifications.RegisterNewMsgCallBack(Rec.OnNew);
  TQuenvarNotifications.RegisterStateCallBack(Rec.OnState);
end;

var
  N, Page, Latest, Both, Big, Local: UnicodeString;
  Answer: UnicodeString;
  Second, Fresh: TQuenvarClient;
  Before, AfterRelease: Integer;
  Utf8: Boolean;
begin
  Rec := TRecorder.Create;
  Client := TQuenvarClient.Create;
  if ParamStr(1) = 'exit' then
  begin
    { A host that forgets to free its client, and whose handler releases in a notification of
      the center, where the library does not: the program ends while the center's thread runs
      and has called a handler. It must still end (the runner bounds it). }
    Register;
    TQuenvarNotifications.RegisterNewMsgCallBack(Rec.OnNewReleasing);
    Client.TriggerGetData(Account + 'areaCode=440300;');
    if Rec.WaitFor(Rec.News, 1) <> '' then
      WriteLn('exit: notified, ending without Release')
    else
      WriteLn('exit: no notification');
    Exit;
  end;
  Utf8 := Client.CodePage = CP_UTF8;
  WriteLn('Free Pascal ', {$I %FPCVERSION%}, ' ', {$I %FPCTARGETCPU%}, '-', {$I %FPCTARGETOS%},
    ', pointer ', SizeOf(Pointer) * 8, '-bit, code page ', Client.CodePage);
  Check(IsMultiThread, 'the unit set IsMultiThread');
  Check(Utf8 or (Client.CodePage = 936), 'the default code page is the system''s');
  Register;

  Client.TriggerGetData(Account + 'areaCode=440300;');
  N := Rec.WaitFor(Rec.News, 1);
  Check(Starts('center|alice|91440300MA5TEST001|', N), 'TriggerGetData: NewMsgCallBack on the center''s thread');
  Check((Pos(('"total":2'), N) > 0) and (Pos(('增值税申报提醒'), N) > 0), 'new-message JSON in the code page');

  Check(Client.GetUnreadMsgCount(Account) = 2, 'GetUnreadMsgCount');
  Page := (Client.GetMsgList('pageNo=1;pageSize=1;' + Account));
  Check(Starts('{"msgList":[{"ID":2,"title":"增值税申报提醒"', Page) and Ends('"total":2}', Page), 'GetMsgList');
  Latest := (Client.GetLatestMsgList(Account + 'count=5;processType=all;'));
  Check((Pos(('"ID":1,'), Latest) > 0) and (Pos(('"ID":2,'), Latest) > 0) and (Pos(('"total":2'), Latest) > 0), 'GetLatestMsgList');

  { Routine outcomes are values; what a host does not expect raises. }
  Check(Client.TryGetADPicture(Picture, Answer) and (Answer = Banner), 'GetADPicture: the answer');
  Check(not Client.TryGetADPicture('softcode=NONE;personAccount=alice;token=t;origin=1;', Answer) and (Answer = ''), 'GetADPicture: no picture is False');
  Check(not Client.OpenReader('msgID=99;bizCode=TAX01;' + Account), 'OpenReader: an unknown message is False');
  Check(not Client.SetContentRemind(Account + 'msgID=99;needRemind=1;'), 'SetContentRemind: an unknown message is False');
  Check(Client.SetContentRemind(Account + 'msgID=1;needRemind=1;'), 'SetContentRemind: True');
  Check((Client.ModifyMsgState('alice', 'msgID=99;isRead=1;') = 5) and (Client.ModifyMsgState('alice', 'msgID=x;') = 3) and
    (Client.ModifyMsgState('alice', 'msgID=1;') = 4), 'ModifyMsgState: the center''s own codes 5, 3, 4 as values');
  Check((Client.SendShortMsg('mobile=1;content=hi;token=t;object=o;') = 3) and
    (Client.SendShortMsg('mobile=13800138000;content=' + Repeated('x', 501) + ';token=t;object=o;') = 4) and
    (Client.SendShortMsg('mobile=13800138000;content=hi;token=t;object=o;') = 0), 'SendShortMsg: the center''s own codes 3, 4 and 0 as values');
  Check((CodeOf('GetMsgList', 'pageNo=0;pageSize=1;' + Account) = QV_REJECTED) and
    (CodeOf('GetADPicture', 'softcode=QVTEST;') = QV_REJECTED) and
    (CodeOf('OpenReader', 'msgID=0;bizCode=TAX01;') = QV_REJECTED) and
    (CodeOf('ModifyMsgState', '') = QV_REJECTED) and
    (CodeOf('SendShortMsg', 'mobile=13800138000;') = QV_REJECTED) and
    (CodeOf('AddLocalMsg', 'personAccount=alice;') = QV_REJECTED) and
    (CodeOf('GetLatestMsgList', Account + 'count=5;processType=;') = QV_REJECTED), 'rejected parameters raise EQuenvar 1');

  Client.OpenReader('msgID=1;bizCode=TAX01;' + Account);
  Check(Rec.WaitFor(Rec.States, 1) = 'center|[{"ID":1,"BizCode":"TAX01","State":1,"StateType":1}]', 'OpenReader: StateCallBack on the center''s thread');
  Check(Client.ModifyMsgState('alice', 'msgID=2;isHandle=1;') = 0, 'ModifyMsgState: 0');
  // The echo and the center's report come from two threads, in either order.
  Rec.WaitFor(Rec.States, 3);
  Both := Rec.Entry(Rec.States, 1) + #10 + Rec.Entry(Rec.States, 2) + #10;
  Check(Pos(('caller|msgID=2;isHandle=1;' + #10), Both) > 0, 'ModifyMsgState: echo on the calling thread');
  Check(Pos(('center|[{"ID":2,"BizCode":"POL01","State":1,"StateType":2}]' + #10), Both) > 0, 'ModifyMsgState: change from the center''s thread');

  Check((Client.AddLocalMsg(Account + ('title=本地消息;bizCode=LOC01;'))) = 'msgID=3', 'AddLocalMsg wrote back msgID=3');
  N := Rec.WaitFor(Rec.News, 2);
  Check(Starts('caller|alice|91440300MA5TEST001|', N) and (Pos(('本地消息'), N) > 0), 'AddLocalMsg: NewMsgCallBack on the calling thread');
  { A text far beyond the least buffer size, with characters of two bytes or more. }
  Big := Repeated('税', 1700);
  Check((Client.AddLocalMsg(Account + 'title=' + Big + ';bizCode=BIG01;')) = 'msgID=4', 'AddLocalMsg: a 5 KB text');
  Check(Pos('"title":"' + Big + '"', (Client.GetMsgList('pageNo=1;pageSize=1;' + Account))) > 0, 'AddLocalMsg: the 5 KB title stored intact');
  { In a GBK code page each of these characters is two bytes, in UTF-8 three. }
  Check(Client.SendShortMsg('mobile=13800138000;content=' + Repeated('税', 400) + ';token=t;object=o;') = 0, 'SendShortMsg: 400 Chinese characters arrive as 400');
  Local := '本地';
  if Utf8 then Local := Local + ('😀');
  Check(((Client.AddLocalMsg(Account + 'title=' + Local + ';bizCode=LOC02;')) = 'msgID=5') and
    (Pos('"title":"' + Local + '"', (Client.GetMsgList('pageNo=1;pageSize=1;' + Account))) > 0), 'a title round-trips in the client''s code page');

  Check(RunWorkers(200, False) = 0, 'one client shared by 8 threads: every answer its own');

  { The handlers belong to the process: a second client's calls reach the one handler, and a
    registration replaces it for every client; nil means none. }
  Before := Rec.Count(Rec.News);
  Second := TQuenvarClient.Create;
  try
    Second.AddLocalMsg(Account + 'title=second;');
    Check((Rec.Count(Rec.News) = Before + 1) and (Pos(('second'), Rec.WaitFor(Rec.News, Before + 1)) > 0), 'a second client: the process''s handler is called');
    TQuenvarNotifications.RegisterNewMsgCallBack(Rec.OnCount);
    Client.AddLocalMsg(Account + 'title=first;');
    Check((Rec.Replaced = 1) and (Rec.Count(Rec.News) = Before + 1), 'registering again replaces the handler for every client');
    TQuenvarNotifications.RegisterNewMsgCallBack(nil);
    TQuenvarNotifications.RegisterStateCallBack(nil);
    Client.AddLocalMsg(Account + 'title=none;');
    Client.ModifyMsgState('alice', 'msgID=1;isHandle=1;');
    Check((Rec.Replaced = 1) and (Rec.Count(Rec.News) = Before + 1), 'a nil handler: no callback, no exception');
  finally
    Second.Free;
  end;
  Check(Client.GetUnreadMsgCount(Account) > 0, 'freeing one of two clients leaves the adapter');

  if ParamStr(1) = 'bench' then
    Benchmark;

  Client.DeleteAllMsg(Account);
  Check(not Client.DeleteContentMsg('msgID=3;' + Account), 'DeleteContentMsg: nothing to delete is False');
  Check(Client.GetUnreadMsgCount(Account) = 0, 'DeleteAllMsg');
  Client.SetNetProxy('proxy=127.0.0.1:8080;');
  TQuenvarNotifications.RemoveMsgCallBack;

  { Freeing the last client releases the adapter: the next one starts without handlers. }
  Register;
  FreeAndNil(Client);
  AfterRelease := Rec.Count(Rec.News);
  Fresh := TQuenvarClient.Create;
  try
    Fresh.AddLocalMsg(Account + 'title=after;');
    Check(Rec.Count(Rec.News) = AfterRelease, 'freeing the last client released the adapter: no handler');
  finally
    Fresh.Free;
  end;
  OneLifetime;
  InsideHandlers;
  Check(TQuenvarNotifications.CallbackErrors = 0, 'no handler raised');
  WriteLn('PASS: ', Checks, ' checks');
end.
