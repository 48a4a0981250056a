{ Delphi / Free Pascal declarations of the Quenvar host API, and a small wrapper.

  Quenvar.dll (32-bit Windows: stdcall, undecorated names) or libQuenvar.so (Linux: the
  platform's C convention, cdecl). Every narrow text, in and out, is a PAnsiChar in the calling
  thread's ANSI code page: on Windows the system's ANSI code page, on Linux the codeset of the
  locale. The wrapper converts every text it passes to its client's code page (by default
  DefaultSystemCodePage, which is that code page) and decodes every text it returns with it: the
  wrapper takes and hands out UnicodeString (Delphi's string).

  Free Pascal on Linux: put cthreads first in the program's uses clause: callbacks arrive on the
  center's own thread. The unit itself brings in cwstring (the conversions between code pages) and
  clocale (the program's locale, whose codeset the library converts with; it would stay "C", ASCII,
  without it). Compile in Delphi mode (fpc -Mdelphi). }
unit Quenvar;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

interface

uses
  {$IFDEF FPC}{$IFDEF UNIX}cwstring, clocale,{$ENDIF}{$ENDIF}
  SysUtils, SyncObjs;

const
  {$IFDEF MSWINDOWS}
  QuenvarLib = 'Quenvar.dll';
  {$ELSE}
  QuenvarLib = 'Quenvar'; { libQuenvar.so }
  {$ENDIF}

  QV_OK = 0;
  QV_REJECTED = 1;        { parameters rejected, or the result did not fit the buffer }
  QV_CENTER_FAILED = 2;   { the center refused, or no center / message service }
  QV_EMPTY_INPUT = -1;    { AddLocalMsg: nil or empty text }
  QV_E_OUTOFMEMORY = Integer($8007000E);
  QV_E_INVALIDARG = Integer($80070057);
  QV_E_FAIL = Integer($80004005);
  QV_E_WIN32_BASE = Integer($80070000); { + error number: a code-page conversion failed }

  QV_RESULT_BUFFER_SIZE = 1024000; { GetLatestMsgList, GetMsgList, GetADPicture }
  QV_ADDLOCAL_BUFFER_SIZE = 1024;  { the least AddLocalMsg's text buffer may be }

type
  { The texts live only during the call: copy what you keep. }
  TNewMsgCallBack = procedure(PersonAccount, TaxpayerNo, Json: PAnsiChar);
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
  TStateCallBack = procedure(Text: PAnsiChar);
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

{ The seventeen exports, in ordinal order. }
function GetLatestMsgList(Params: PAnsiChar; Buffer: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'GetLatestMsgList';
function GetMsgList(Params: PAnsiChar; Buffer: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'GetMsgList';
procedure RegisterNewMsgCallBack(Callback: TNewMsgCallBack);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'RegisterNewMsgCallBack';
function GetUnreadMsgCount(Params: PAnsiChar; var Count: Integer): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'GetUnreadMsgCount';
function OpenReader(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'OpenReader';
function DeleteContentMsg(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'DeleteContentMsg';
function DeleteAllMsg(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'DeleteAllMsg';
procedure Release;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'Release';
function GetADPicture(Params: PAnsiChar; Buffer: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'GetADPicture';
function SendShortMsg(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'SendShortMsg';
procedure RemoveMsgCallBack;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'RemoveMsgCallBack';
procedure TriggerGetData(Params: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'TriggerGetData';
procedure SetNetProxy(Params: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'SetNetProxy';
function SetContentRemind(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'SetContentRemind';
procedure RegisterStateCallBack(Callback: TStateCallBack);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'RegisterStateCallBack';
{ Params: writable, at least QV_ADDLOCAL_BUFFER_SIZE bytes and the text's own size; overwritten
  with 'msgID=<id>'. }
function AddLocalMsg(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'AddLocalMsg';
function ModifyMsgState(Reserved: Pointer; Account: PAnsiChar; Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'ModifyMsgState';

type
  { What a host does not expect: parameters rejected, no center, a document that did not fit, a
    failure inside the library. }
  EQuenvar = class(Exception)
  private
    FExport: string;
    FCode: Integer;
  public
    constructor CreateCode(const AExport: string; ACode: Integer);
    property ExportName: string read FExport;
    property Code: Integer read FCode;
  end;

  { Handlers get the texts copied and decoded with the registration's code page. They run on the
    center's thread, or on the calling thread inside AddLocalMsg and ModifyMsgState, possibly at
    the same time: lock what they share. }
  TNewMsgHandler = procedure(const PersonAccount, TaxpayerNo, Json: UnicodeString) of object;
  TStateHandler = procedure(const Text: UnicodeString) of object;

  { The callbacks belong to the process, not to a client: the library holds one new-message and
    one state function for the whole process, so this is the one place that registers them.
    Registering again replaces the handler; nil means no handler. The library holds the unit's
    own plain procedures, which live as long as the program. An exception a handler raises is
    caught (it must not reach the library) and counted in CallbackErrors. }
  TQuenvarNotifications = class
  public
    class procedure RegisterNewMsgCallBack(Handler: TNewMsgHandler; CodePage: Word = CP_ACP);
    class procedure RegisterStateCallBack(Handler: TStateHandler; CodePage: Word = CP_ACP);
    { In a handler that AddLocalMsg or ModifyMsgState calls: done when that call returns; in a
      handler of a notification of the center: not done (the library logs one line). }
    class procedure RemoveMsgCallBack;
    class function CallbackErrors: Integer;
  end;

  { The host API with pooled result buffers, every text converted to and from the client's code
    page (the wrapper takes and returns UnicodeString, Delphi's string), routine
    outcomes as values and EQuenvar for the rest. One client may be shared by any number of
    threads. The lifetime rule: the library's adapter is one per process, shared by the open
    clients. It ends with Release, which also closes every open client, or when the last open
    client is freed; a closed client refuses its calls (EQuenvar), and freeing it releases
    nothing more (free it all the same). Registration, Release and freeing take turns, so a
    registration on another thread lands wholly before a release or wholly after it. The unit's
    finalization releases an adapter still in use when the program ends without (use
    try/finally Free). Inside a handler see Release. }
  TQuenvarClient = class
  private
    FCodePage: Word;
    FOpened: Integer;  { the generation it was opened in; -1 once freed }
    function GetClosed: Boolean;
    function Encoded(const Text: UnicodeString): RawByteString;
    function Query(const ExportName: string; Code: Integer; Buffer: PAnsiChar): UnicodeString;
  public
    { CodePage: the library's code page; CP_ACP is DefaultSystemCodePage. }
    constructor Create(ACodePage: Word = CP_ACP);
    destructor Destroy; override;
    class function Describe(Code: Integer): string;
    class function IsLibraryFailure(Code: Integer): Boolean;
    { Ends the adapter now, for the whole process, and closes every open client; after it
      returns no callback runs again, and the next client, registration or call builds a fresh
      adapter. In a handler that AddLocalMsg or ModifyMsgState calls, the release happens when that call
      returns (no handler is called from here on); the handler may also free the client whose
      call it is in. In a handler of a notification of the center nothing happens: the library
      cannot release on the thread it would wait for (it logs one line), so the handlers and the
      adapter stay; hand the release to a thread of your own. }
    class procedure Release;
    property CodePage: Word read FCodePage;
    { True once Release or freeing has closed it. }
    property Closed: Boolean read GetClosed;

    { The document; EQuenvar for 1 (rejected, or too large) and 2. }
    function GetLatestMsgList(const Params: UnicodeString): UnicodeString;
    function GetMsgList(const Params: UnicodeString): UnicodeString;
    { True and the answer (0); False when the center has none for these parameters (2). }
    function TryGetADPicture(const Params: UnicodeString; out Answer: UnicodeString): Boolean;
    function GetUnreadMsgCount(const Params: UnicodeString): Integer;
    { True: done; False: no such message (2). }
    function OpenReader(const Params: UnicodeString): Boolean;
    function SetContentRemind(const Params: UnicodeString): Boolean;
    function DeleteContentMsg(const Params: UnicodeString): Boolean;
    procedure DeleteAllMsg(const Params: UnicodeString);
    procedure TriggerGetData(const Params: UnicodeString);
    procedure SetNetProxy(const Params: UnicodeString);
    { 0 or the center's own code (3 and above); EQuenvar for 1 and 2. }
    function SendShortMsg(const Params: UnicodeString): Integer;
    function ModifyMsgState(const Account, Params: UnicodeString): Integer;
    { Answers the text the library wrote back ('msgID=<id>'); any length. }
    function AddLocalMsg(const Params: UnicodeString): UnicodeString;
  end;

implementation

var
  GNewMsgHandler: TNewMsgHandler;
  GStateHandler: TStateHandler;
  GNewMsgCodePage, GStateCodePage: Word;
  GLock: TCriticalSection;       { the handlers, the pool, the count of clients }
  GCallbackErrors: Integer;
  GPool: array of Pointer;       { free result buffers }
  GPoolCount: Integer;
  GOpenClients: Integer;
  GGeneration: Integer;          { of the open clients: a release closes those of its own }
  GInUse: Boolean;               { an adapter may exist: release it at the end }
  { Registration, Release and freeing a client take turns under it. A handler does not wait for
    it: a release on another thread may be waiting for that very handler to return, and what a
    handler asks for takes effect as the library says. }
  GLifetime: TCriticalSection;

threadvar
  { AddLocalMsg / ModifyMsgState calls under way on this thread (their handlers run on it), and
    notifications of the center being delivered on it (anything called from one included). }
  GCalling, GFromCenter: Integer;

const
  PoolKept = 16;

{ Takes the lifetime lock unless this thread is in a handler; True when it did. }
function EnterTurn: Boolean;
begin
  Result := (GCalling = 0) and (GFromCenter = 0);
  if Result then
    GLifetime.Enter;
end;

procedure LeaveTurn(Taken: Boolean);
begin
  if Taken then
    GLifetime.Leave;
end;

procedure ReleaseNow;
begin
  Quenvar.Release;
  { Inside a notification of the center the library does not release (it would wait for this
    very thread): the handlers, the clients and the release at the end stay. }
  if GFromCenter > 0 then
    Exit;
  GLock.Enter;
  try
    GNewMsgHandler := nil;
    GStateHandler := nil;
    GInUse := False;
    GOpenClients := 0;
    Inc(GGeneration);
  finally
    GLock.Leave;
  end;
end;

function ActualCodePage(CodePage: Word): Word;
begin
  if CodePage = CP_ACP then
    Result := DefaultSystemCodePage
  else
    Result := CodePage;
end;

constructor EQuenvar.CreateCode(const AExport: string; ACode: Integer);
begin
  inherited Create(AExport + ' returned ' + IntToStr(ACode) + ': ' + TQuenvarClient.Describe(ACode));
  FExport := AExport;
  FCode := ACode;
end;

{ Up to the zero only: what is copied is the text, never the whole buffer. }
function Copied(Text: PAnsiChar; CodePage: Word): UnicodeString;
var
  Bytes: RawByteString;
begin
  if (Text = nil) or (Text^ = #0) then
    Result := ''
  else
  begin
    SetString(Bytes, Text, StrLen(Text));
    SetCodePage(Bytes, CodePage, False);
    Result := UnicodeString(Bytes);
  end;
end;

procedure NewMsgTrampoline(PersonAccount, TaxpayerNo, Json: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  Handler: TNewMsgHandler;
  CodePage: Word;
  FromCenter: Boolean;
begin
  FromCenter := GCalling = 0;
  if FromCenter then
    Inc(GFromCenter);
  try
    try
      GLock.Enter;
      try
        Handler := GNewMsgHandler;
        CodePage := GNewMsgCodePage;
      finally
        GLock.Leave;
      end;
      if Assigned(Handler) then
        Handler(Copied(PersonAccount, CodePage), Copied(TaxpayerNo, CodePage), Copied(Json, CodePage));
    except
      InterlockedIncrement(GCallbackErrors);
    end;
  finally
    if FromCenter then
      Dec(GFromCenter);
  end;
end;

procedure StateTrampoline(Text: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  Handler: TStateHandler;
  CodePage: Word;
  FromCenter: Boolean;
begin
  FromCenter := GCalling = 0;
  if FromCenter then
    Inc(GFromCenter);
  try
    try
      GLock.Enter;
      try
        Handler := GStateHandler;
        CodePage := GStateCodePage;
      finally
        GLock.Leave;
      end;
      if Assigned(Handler) then
        Handler(Copied(Text, CodePage));
    except
      InterlockedIncrement(GCallbackErrors);
    end;
  finally
    if FromCenter then
      Dec(GFromCenter);
  end;
end;

{ ---- Notifications ---- }

class procedure TQuenvarNotifications.RegisterNewMsgCallBack(Handler: TNewMsgHandler; CodePage: Word);
var
  Taken: Boolean;
begin
  Taken := EnterTurn;
  try
    GLock.Enter;
    try
      GNewMsgHandler := Handler;
      GNewMsgCodePage := ActualCodePage(CodePage);
      if Assigned(Handler) then
        GInUse := True;
    finally
      GLock.Leave;
    end;
    if Assigned(Handler) then
      Quenvar.RegisterNewMsgCallBack(NewMsgTrampoline);
  finally
    LeaveTurn(Taken);
  end;
end;

class procedure TQuenvarNotifications.RegisterStateCallBack(Handler: TStateHandler; CodePage: Word);
var
  Taken: Boolean;
begin
  Taken := EnterTurn;
  try
    GLock.Enter;
    try
      GStateHandler := Handler;
      GStateCodePage := ActualCodePage(CodePage);
      if Assigned(Handler) then
        GInUse := True;
    finally
      GLock.Leave;
    end;
    if Assigned(Handler) then
      Quenvar.RegisterStateCallBack(StateTrampoline);
  finally
    LeaveTurn(Taken);
  end;
end;

class procedure TQuenvarNotifications.RemoveMsgCallBack;
begin
  GInUse := True;
  Quenvar.RemoveMsgCallBack;
end;

class function TQuenvarNotifications.CallbackErrors: Integer;
begin
  Result := InterlockedCompareExchange(GCallbackErrors, 0, 0);
end;

{ ---- Result buffers: each call borrows one, so a shared client needs no lock around it ---- }

function TakeBuffer: PAnsiChar;
begin
  Result := nil;
  GLock.Enter;
  try
    if GPoolCount > 0 then
    begin
      Dec(GPoolCount);
      Result := GPool[GPoolCount];
    end;
  finally
    GLock.Leave;
  end;
  if Result = nil then
    GetMem(Result, QV_RESULT_BUFFER_SIZE);
end;

procedure GiveBuffer(Buffer: PAnsiChar);
begin
  GLock.Enter;
  try
    if GPoolCount < PoolKept then
    begin
      GPool[GPoolCount] := Buffer;
      Inc(GPoolCount);
      Buffer := nil;
    end;
  finally
    GLock.Leave;
  end;
  if Buffer <> nil then
    FreeMem(Buffer);
end;

{ ---- Client ---- }

constructor TQuenvarClient.Create(ACodePage: Word);
var
  Taken: Boolean;
begin
  inherited Create;
  FCodePage := ActualCodePage(ACodePage);
  Taken := EnterTurn;
  try
    GLock.Enter;
    try
      Inc(GOpenClients);
      FOpened := GGeneration;
      GInUse := True;
    finally
      GLock.Leave;
    end;
  finally
    LeaveTurn(Taken);
  end;
end;

destructor TQuenvarClient.Destroy;
var
  Taken, Last: Boolean;
begin
  Taken := EnterTurn;
  try
    GLock.Enter;
    try
      Last := False;
      if FOpened = GGeneration then
      begin
        FOpened := -1;
        Dec(GOpenClients);
        Last := GOpenClients = 0;
      end;
    finally
      GLock.Leave;
    end;
    if Last then
      ReleaseNow;
  finally
    LeaveTurn(Taken);
  end;
  inherited Destroy;
end;

function TQuenvarClient.GetClosed: Boolean;
begin
  GLock.Enter;
  try
    Result := FOpened <> GGeneration;
  finally
    GLock.Leave;
  end;
end;

class procedure TQuenvarClient.Release;
var
  Taken: Boolean;
begin
  Taken := EnterTurn;
  try
    ReleaseNow;
  finally
    LeaveTurn(Taken);
  end;
end;

class function TQuenvarClient.IsLibraryFailure(Code: Integer): Boolean;
begin
  Result := (Code = QV_E_OUTOFMEMORY) or (Code = QV_E_INVALIDARG) or (Code = QV_E_FAIL) or
    ((Cardinal(Code) and $FFFF0000) = Cardinal(QV_E_WIN32_BASE));
end;

class function TQuenvarClient.Describe(Code: Integer): string;
begin
  case Code of
    QV_OK: Result := 'success';
    QV_REJECTED: Result := 'parameters rejected, or the result did not fit the buffer';
    QV_CENTER_FAILED: Result := 'the center refused, or there is no center or message service';
    QV_EMPTY_INPUT: Result := 'nil or empty parameter text';
    QV_E_OUTOFMEMORY: Result := 'library failure: memory exhausted';
    QV_E_INVALIDARG: Result := 'library failure: invalid length or argument';
    QV_E_FAIL: Result := 'library failure: string layer';
  else
    if IsLibraryFailure(Code) then
      Result := 'library failure: code-page conversion, system error ' + IntToStr(Code and $FFFF)
    else
      Result := 'the center''s own result ' + IntToStr(Code);
  end;
end;

procedure Check(const ExportName: string; Code: Integer);
begin
  if Code <> QV_OK then
    raise EQuenvar.CreateCode(ExportName, Code);
end;

{ 0 True, 2 False (nothing there), anything else unexpected. }
function Found(const ExportName: string; Code: Integer): Boolean;
begin
  Result := Code <> QV_CENTER_FAILED;
  if Result then
    Check(ExportName, Code);
end;

function CentersOwn(const ExportName: string; Code: Integer): Integer;
begin
  if (Code = QV_REJECTED) or (Code = QV_CENTER_FAILED) or TQuenvarClient.IsLibraryFailure(Code) then
    raise EQuenvar.CreateCode(ExportName, Code);
  Result := Code;
end;

{ The text in the client's code page; a character it cannot hold becomes its default character. }
function TQuenvarClient.Encoded(const Text: UnicodeString): RawByteString;
begin
  { Every call passes its texts through here first. }
  if Closed then
    raise EQuenvar.Create('call on a closed TQuenvarClient');
  Result := UTF8Encode(Text);
  if FCodePage <> CP_UTF8 then
    SetCodePage(Result, FCodePage, True);
end;

function TQuenvarClient.Query(const ExportName: string; Code: Integer; Buffer: PAnsiChar): UnicodeString;
begin
  try
    Check(ExportName, Code);
    Result := Copied(Buffer, FCodePage);
  finally
    GiveBuffer(Buffer);
  end;
end;

function TQuenvarClient.GetLatestMsgList(const Params: UnicodeString): UnicodeString;
var
  Buffer: PAnsiChar;
begin
  Buffer := TakeBuffer;
  Result := Query('GetLatestMsgList', Quenvar.GetLatestMsgList(PAnsiChar(Encoded(Params)), Buffer), Buffer);
end;

function TQuenvarClient.GetMsgList(const Params: UnicodeString): UnicodeString;
var
  Buffer: PAnsiChar;
begin
  Buffer := TakeBuffer;
  Result := Query('GetMsgList', Quenvar.GetMsgList(PAnsiChar(Encoded(Params)), Buffer), Buffer);
end;

function TQuenvarClient.TryGetADPicture(const Params: UnicodeString; out Answer: UnicodeString): Boolean;
var
  Buffer: PAnsiChar;
  Code: Integer;
begin
  Answer := '';
  Buffer := TakeBuffer;
  Code := Quenvar.GetADPicture(PAnsiChar(Encoded(Params)), Buffer);
  if Code = QV_CENTER_FAILED then
  begin
    GiveBuffer(Buffer);
    Exit(False);
  end;
  Answer := Query('GetADPicture', Code, Buffer);
  Result := True;
end;

function TQuenvarClient.GetUnreadMsgCount(const Params: UnicodeString): Integer;
begin
  Result := 0;
  Check('GetUnreadMsgCount', Quenvar.GetUnreadMsgCount(PAnsiChar(Encoded(Params)), Result));
end;

function TQuenvarClient.OpenReader(const Params: UnicodeString): Boolean;
begin
  Result := Found('OpenReader', Quenvar.OpenReader(PAnsiChar(Encoded(Params))));
end;

function TQuenvarClient.SetContentRemind(const Params: UnicodeString): Boolean;
begin
  Result := Found('SetContentRemind', Quenvar.SetContentRemind(PAnsiChar(Encoded(Params))));
end;

function TQuenvarClient.DeleteContentMsg(const Params: UnicodeString): Boolean;
begin
  Result := Found('DeleteContentMsg', Quenvar.DeleteContentMsg(PAnsiChar(Encoded(Params))));
end;

procedure TQuenvarClient.DeleteAllMsg(const Params: UnicodeString);
begin
  Check('DeleteAllMsg', Quenvar.DeleteAllMsg(PAnsiChar(Encoded(Params))));
end;

procedure TQuenvarClient.TriggerGetData(const Params: UnicodeString);
begin
  Quenvar.TriggerGetData(PAnsiChar(Encoded(Params)));
end;

procedure TQuenvarClient.SetNetProxy(const Params: UnicodeString);
begin
  Quenvar.SetNetProxy(PAnsiChar(Encoded(Params)));
end;

function TQuenvarClient.SendShortMsg(const Params: UnicodeString): Integer;
begin
  Result := CentersOwn('SendShortMsg', Quenvar.SendShortMsg(PAnsiChar(Encoded(Params))));
end;

function TQuenvarClient.ModifyMsgState(const Account, Params: UnicodeString): Integer;
var
  A, P: RawByteString;
begin
  A := Encoded(Account);
  P := Encoded(Params);
  Inc(GCalling);
  try
    Result := Quenvar.ModifyMsgState(nil, PAnsiChar(A), PAnsiChar(P));
  finally
    Dec(GCalling);
  end;
  Result := CentersOwn('ModifyMsgState', Result);
end;

function TQuenvarClient.AddLocalMsg(const Params: UnicodeString): UnicodeString;
var
  Text: RawByteString;
  Buffer: array of AnsiChar;
  Size, Code: Integer;
  CodePage: Word;
begin
  { A handler may free this client inside the call: nothing below reads it after the library. }
  CodePage := FCodePage;
  Text := Encoded(Params);
  Size := Length(Text) + 1;
  if Size < QV_ADDLOCAL_BUFFER_SIZE then
    Size := QV_ADDLOCAL_BUFFER_SIZE;
  SetLength(Buffer, Size);
  FillChar(Buffer[0], Size, 0);
  if Length(Text) > 0 then
    Move(Text[1], Buffer[0], Length(Text));
  Inc(GCalling);
  try
    Code := Quenvar.AddLocalMsg(@Buffer[0]);
  finally
    Dec(GCalling);
  end;
  Check('AddLocalMsg', Code);
  Result := Copied(@Buffer[0], CodePage);
end;

procedure ReleaseAtEnd;
var
  I: Integer;
begin
  { The center's thread must stop before the lock it takes is freed and the RTL is torn down. }
  if GInUse then
    Quenvar.Release;
  for I := 0 to GPoolCount - 1 do
    FreeMem(GPool[I]);
  GPoolCount := 0;
end;

initialization
  { Handlers run on the center's thread: the memory manager must lock. }
  IsMultiThread := True;
  GLock := TCriticalSection.Create;
  GLifetime := TCriticalSection.Create;
  SetLength(GPool, PoolKept);

finalization
  ReleaseAtEnd;
  GLifetime.Free;
  GLock.Free;

end.
