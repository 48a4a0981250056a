{ Delphi / Free Pascal declarations of the Quenvar host API, and a small wrapper.

  Quenvar.dll (32-bit Windows: stdcall, undecorated names) or libQuenvar.so (Linux: the
  platform's C convention, cdecl). Every narrow text, in and out, is a PAnsiChar in the calling
  thread's ANSI code page: on Windows the system's ANSI code page, on Linux the codeset of the
  locale (usually UTF-8). The wrapper passes and returns RawByteString / AnsiString bytes as they
  are, so a host converts with the code page it runs under.

  Free Pascal on Linux: put cthreads and clocale first in the program's uses clause. Callbacks
  arrive on the center's own thread (cthreads), and the library converts text to the codeset of
  the locale, which stays "C" (ASCII: every other character becomes '?') until the program sets it
  (clocale). Compile in Delphi mode (fpc -Mdelphi). }
unit Quenvar;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

interface

uses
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
  QV_ADDLOCAL_BUFFER_SIZE = 1024;  { AddLocalMsg writes 'msgID=<id>' back into its text }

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
{ Params: writable, QV_ADDLOCAL_BUFFER_SIZE bytes; overwritten with 'msgID=<id>'. }
function AddLocalMsg(Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'AddLocalMsg';
function ModifyMsgState(Reserved: Pointer; Account: PAnsiChar; Params: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QuenvarLib name 'ModifyMsgState';

type
  { A non-zero result code of an export. }
  EQuenvar = class(Exception)
  private
    FExport: string;
    FCode: Integer;
  public
    constructor CreateCode(const AExport: string; ACode: Integer);
    property ExportName: string read FExport;
    property Code: Integer read FCode;
  end;

  { Handlers get the texts copied. They run on the center's thread, or on the calling thread
    inside AddLocalMsg and ModifyMsgState, possibly at the same time: lock what they share. }
  TNewMsgHandler = procedure(const PersonAccount, TaxpayerNo, Json: RawByteString) of object;
  TStateHandler = procedure(const Text: RawByteString) of object;

  { The host API with owned buffers and exceptions. The library holds one callback of each
    kind per process; the unit's own plain procedures are what it holds, so nothing the library
    may call is ever freed. An exception a handler raises is caught (it must not reach the
    library) and counted in CallbackErrors. }
  TQuenvarClient = class
  private
    FResult: array of AnsiChar;
    FAddLocal: array[0..QV_ADDLOCAL_BUFFER_SIZE - 1] of AnsiChar;
    FLock: TCriticalSection;      { the result buffer }
    FAddLock: TCriticalSection;   { the AddLocalMsg buffer; its callback may run a query }
    function Query(const ExportName: string; Code: Integer): RawByteString;
  public
    constructor Create;
    destructor Destroy; override;
    class procedure Check(const ExportName: string; Code: Integer);
    class function Describe(Code: Integer): string;
    class function CallbackErrors: Integer;

    procedure RegisterNewMsgCallBack(Handler: TNewMsgHandler);
    procedure RegisterStateCallBack(Handler: TStateHandler);
    procedure RemoveMsgCallBack;
    { After it returns no callback runs again. Never call it from inside a handler. }
    procedure Release;

    function GetLatestMsgList(const Params: RawByteString): RawByteString;
    function GetMsgList(const Params: RawByteString): RawByteString;
    function GetADPicture(const Params: RawByteString): RawByteString;
    function GetUnreadMsgCount(const Params: RawByteString): Integer;
    procedure OpenReader(const Params: RawByteString);
    procedure DeleteContentMsg(const Params: RawByteString);
    procedure DeleteAllMsg(const Params: RawByteString);
    procedure SetContentRemind(const Params: RawByteString);
    procedure SendShortMsg(const Params: RawByteString);
    procedure TriggerGetData(const Params: RawByteString);
    procedure SetNetProxy(const Params: RawByteString);
    procedure ModifyMsgState(const Account, Params: RawByteString);
    { Answers the text the library wrote back ('msgID=<id>'). }
    function AddLocalMsg(const Params: RawByteString): RawByteString;
  end;

implementation

var
  GNewMsgHandler: TNewMsgHandler;
  GStateHandler: TStateHandler;
  GHandlerLock: TCriticalSection;
  GCallbackErrors: Integer;

constructor EQuenvar.CreateCode(const AExport: string; ACode: Integer);
begin
  inherited Create(AExport + ' returned ' + IntToStr(ACode) + ': ' + TQuenvarClient.Describe(ACode));
  FExport := AExport;
  FCode := ACode;
end;

function Copied(Text: PAnsiChar): RawByteString;
begin
  if Text = nil then
    Result := ''
  else
    SetString(Result, Text, StrLen(Text));
end;

procedure NewMsgTrampoline(PersonAccount, TaxpayerNo, Json: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  Handler: TNewMsgHandler;
begin
  try
    GHandlerLock.Enter;
    try
      Handler := GNewMsgHandler;
    finally
      GHandlerLock.Leave;
    end;
    if Assigned(Handler) then
      Handler(Copied(PersonAccount), Copied(TaxpayerNo), Copied(Json));
  except
    InterlockedIncrement(GCallbackErrors);
  end;
end;

procedure StateTrampoline(Text: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
var
  Handler: TStateHandler;
begin
  try
    GHandlerLock.Enter;
    try
      Handler := GStateHandler;
    finally
      GHandlerLock.Leave;
    end;
    if Assigned(Handler) then
      Handler(Copied(Text));
  except
    InterlockedIncrement(GCallbackErrors);
  end;
end;

constructor TQuenvarClient.Create;
begin
  inherited Create;
  SetLength(FResult, QV_RESULT_BUFFER_SIZE);
  FLock := TCriticalSection.Create;
  FAddLock := TCriticalSection.Create;
end;

destructor TQuenvarClient.Destroy;
begin
  FAddLock.Free;
  FLock.Free;
  inherited Destroy;
end;

class procedure TQuenvarClient.Check(const ExportName: string; Code: Integer);
begin
  if Code <> QV_OK then
    raise EQuenvar.CreateCode(ExportName, Code);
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
    if (Cardinal(Code) and $FFFF0000) = Cardinal(QV_E_WIN32_BASE) then
      Result := 'library failure: code-page conversion, system error ' + IntToStr(Code and $FFFF)
    else
      Result := 'the center''s own result ' + IntToStr(Code);
  end;
end;

class function TQuenvarClient.CallbackErrors: Integer;
begin
  Result := InterlockedCompareExchange(GCallbackErrors, 0, 0);
end;

procedure TQuenvarClient.RegisterNewMsgCallBack(Handler: TNewMsgHandler);
begin
  GHandlerLock.Enter;
  try
    GNewMsgHandler := Handler;
  finally
    GHandlerLock.Leave;
  end;
  Quenvar.RegisterNewMsgCallBack(NewMsgTrampoline);
end;

procedure TQuenvarClient.RegisterStateCallBack(Handler: TStateHandler);
begin
  GHandlerLock.Enter;
  try
    GStateHandler := Handler;
  finally
    GHandlerLock.Leave;
  end;
  Quenvar.RegisterStateCallBack(StateTrampoline);
end;

procedure TQuenvarClient.RemoveMsgCallBack;
begin
  Quenvar.RemoveMsgCallBack;
end;

procedure TQuenvarClient.Release;
begin
  Quenvar.Release;
  GHandlerLock.Enter;
  try
    GNewMsgHandler := nil;
    GStateHandler := nil;
  finally
    GHandlerLock.Leave;
  end;
end;

function TQuenvarClient.Query(const ExportName: string; Code: Integer): RawByteString;
begin
  Check(ExportName, Code);
  Result := Copied(@FResult[0]);
end;

function TQuenvarClient.GetLatestMsgList(const Params: RawByteString): RawByteString;
begin
  FLock.Enter;
  try
    FResult[0] := #0;
    Result := Query('GetLatestMsgList', Quenvar.GetLatestMsgList(PAnsiChar(Params), @FResult[0]));
  finally
    FLock.Leave;
  end;
end;

function TQuenvarClient.GetMsgList(const Params: RawByteString): RawByteString;
begin
  FLock.Enter;
  try
    FResult[0] := #0;
    Result := Query('GetMsgList', Quenvar.GetMsgList(PAnsiChar(Params), @FResult[0]));
  finally
    FLock.Leave;
  end;
end;

function TQuenvarClient.GetADPicture(const Params: RawByteString): RawByteString;
begin
  FLock.Enter;
  try
    FResult[0] := #0;
    Result := Query('GetADPicture', Quenvar.GetADPicture(PAnsiChar(Params), @FResult[0]));
  finally
    FLock.Leave;
  end;
end;

function TQuenvarClient.GetUnreadMsgCount(const Params: RawByteString): Integer;
begin
  Result := 0;
  Check('GetUnreadMsgCount', Quenvar.GetUnreadMsgCount(PAnsiChar(Params), Result));
end;

procedure TQuenvarClient.OpenReader(const Params: RawByteString);
begin
  Check('OpenReader', Quenvar.OpenReader(PAnsiChar(Params)));
end;

procedure TQuenvarClient.DeleteContentMsg(const Params: RawByteString);
begin
  Check('DeleteContentMsg', Quenvar.DeleteContentMsg(PAnsiChar(Params)));
end;

procedure TQuenvarClient.DeleteAllMsg(const Params: RawByteString);
begin
  Check('DeleteAllMsg', Quenvar.DeleteAllMsg(PAnsiChar(Params)));
end;

procedure TQuenvarClient.SetContentRemind(const Params: RawByteString);
begin
  Check('SetContentRemind', Quenvar.SetContentRemind(PAnsiChar(Params)));
end;

procedure TQuenvarClient.SendShortMsg(const Params: RawByteString);
begin
  Check('SendShortMsg', Quenvar.SendShortMsg(PAnsiChar(Params)));
end;

procedure TQuenvarClient.TriggerGetData(const Params: RawByteString);
begin
  Quenvar.TriggerGetData(PAnsiChar(Params));
end;

procedure TQuenvarClient.SetNetProxy(const Params: RawByteString);
begin
  Quenvar.SetNetProxy(PAnsiChar(Params));
end;

procedure TQuenvarClient.ModifyMsgState(const Account, Params: RawByteString);
begin
  Check('ModifyMsgState', Quenvar.ModifyMsgState(nil, PAnsiChar(Account), PAnsiChar(Params)));
end;

function TQuenvarClient.AddLocalMsg(const Params: RawByteString): RawByteString;
begin
  if Length(Params) >= QV_ADDLOCAL_BUFFER_SIZE then
    raise EArgumentException.Create('AddLocalMsg takes at most ' +
      IntToStr(QV_ADDLOCAL_BUFFER_SIZE - 1) + ' bytes');
  FAddLock.Enter;
  try
    FillChar(FAddLocal, SizeOf(FAddLocal), 0);
    if Length(Params) > 0 then
      Move(Params[1], FAddLocal[0], Length(Params));
    Check('AddLocalMsg', Quenvar.AddLocalMsg(@FAddLocal[0]));
    Result := Copied(@FAddLocal[0]);
  finally
    FAddLock.Leave;
  end;
end;

initialization
  GHandlerLock := TCriticalSection.Create;

finalization
  GHandlerLock.Free;

end.
