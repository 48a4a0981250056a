{ The Pascal declarations driven against the real library and the bundled center, the way a
  Delphi or Free Pascal host drives them: every export through the wrapper, notifications from
  the center's thread. }
program binding_test;

{$MODE DELPHI}
{$H+}

uses
  // cthreads: callbacks arrive on the center's thread; clocale: the library's code page is the
  // codeset of the locale, which stays "C" (ASCII) unless the program sets it.
  {$IFDEF UNIX}cthreads, clocale,{$ENDIF}
  Classes, SysUtils, SyncObjs, Quenvar;

const
  Account = 'taxpayerNo=91440300MA5TEST001;personAccount=alice;token=t0k3n;';

type
  TRecorder = class
    Lock: TCriticalSection;
    News, States: TStringList;
    MainThread: TThreadID;
    constructor Create;
    function Where: string;
    procedure OnNew(const PersonAccount, TaxpayerNo, Json: RawByteString);
    procedure OnState(const Text: RawByteString);
    function WaitFor(List: TStringList; Count: Integer): string;
    function Entry(List: TStringList; Index: Integer): string;
  end;

var
  Checks: Integer = 0;

constructor TRecorder.Create;
begin
  Lock := TCriticalSection.Create;
  News := TStringList.Create;
  States := TStringList.Create;
  MainThread := GetCurrentThreadId;
end;

function TRecorder.Where: string;
begin
  if GetCurrentThreadId = MainThread then Result := 'caller' else Result := 'center';
end;

procedure TRecorder.OnNew(const PersonAccount, TaxpayerNo, Json: RawByteString);
begin
  Lock.Enter;
  try
    News.Add(Where + '|' + PersonAccount + '|' + TaxpayerNo + '|' + Json);
  finally
    Lock.Leave;
  end;
end;

procedure TRecorder.OnState(const Text: RawByteString);
begin
  Lock.Enter;
  try
    States.Add(Where + '|' + Text);
  finally
    Lock.Leave;
  end;
end;

{ Bounded wait (10 s) until List holds Count entries: the entry at Count-1, or ''. }
function TRecorder.WaitFor(List: TStringList; Count: Integer): string;
var
  Tries: Integer;
begin
  for Tries := 1 to 1000 do
  begin
    Lock.Enter;
    try
      if List.Count >= Count then
        Exit(List[Count - 1]);
    finally
      Lock.Leave;
    end;
    Sleep(10);
  end;
  Result := '';
end;

function TRecorder.Entry(List: TStringList; Index: Integer): string;
begin
  Lock.Enter;
  try
    if Index < List.Count then Result := List[Index] else Result := '';
  finally
    Lock.Leave;
  end;
end;

procedure Check(Ok: Boolean; const What: string);
begin
  if not Ok then
  begin
    WriteLn('FAIL: ', What);
    Halt(1);
  end;
  Inc(Checks);
  WriteLn('ok ', What);
end;

function Starts(const Prefix, S: string): Boolean;
begin
  Result := Copy(S, 1, Length(Prefix)) = Prefix;
end;

function Ends(const Suffix, S: string): Boolean;
begin
  Result := (Length(S) >= Length(Suffix)) and
    (Copy(S, Length(S) - Length(Suffix) + 1, Length(Suffix)) = Suffix);
end;

function CodeOf(Client: TQuenvarClient; const ExportName, Params: RawByteString): Integer;
begin
  Result := 0;
  try
    if ExportName = 'GetMsgList' then Client.GetMsgList(Params)
    else if ExportName = 'ModifyMsgState' then Client.ModifyMsgState('alice', Params)
    else if ExportName = 'AddLocalMsg' then Client.AddLocalMsg(Params)
    else if ExportName = 'SendShortMsg' then Client.SendShortMsg(Params)
    else if ExportName = 'DeleteContentMsg' then Client.DeleteContentMsg(Params)
    else raise Exception.Create('no such export in this test: ' + ExportName);
  except
    on E: EQuenvar do Result := E.Code;
  end;
end;

var
  Rec: TRecorder;
  Client: TQuenvarClient;
  N, Page, Latest, Back, Both: string;
begin
  Rec := TRecorder.Create;
  Client := TQuenvarClient.Create;
  WriteLn('Free Pascal ', {$I %FPCVERSION%}, ' ', {$I %FPCTARGETCPU%}, '-', {$I %FPCTARGETOS%},
    ', pointer ', SizeOf(Pointer) * 8, '-bit');
  Client.RegisterNewMsgCallBack(Rec.OnNew);
  Client.RegisterStateCallBack(Rec.OnState);

  Client.TriggerGetData(Account + 'areaCode=440300;');
  N := Rec.WaitFor(Rec.News, 1);
  Check(Starts('center|alice|91440300MA5TEST001|', N), 'TriggerGetData: NewMsgCallBack on the center''s thread');
  Check((Pos('"total":2', N) > 0) and (Pos('增值税申报提醒', N) > 0), 'new-message JSON in the code page');

  Check(Client.GetUnreadMsgCount(Account) = 2, 'GetUnreadMsgCount');
  Page := Client.GetMsgList('pageNo=1;pageSize=1;' + Account);
  Check(Starts('{"msgList":[{"ID":2,"title":"增值税申报提醒"', Page) and Ends('"total":2}', Page), 'GetMsgList');
  Check(CodeOf(Client, 'GetMsgList', 'pageNo=0;pageSize=1;' + Account) = QV_REJECTED, 'GetMsgList rejected: EQuenvar 1');
  Latest := Client.GetLatestMsgList(Account + 'count=5;processType=all;');
  Check((Pos('"ID":1,', Latest) > 0) and (Pos('"ID":2,', Latest) > 0) and (Pos('"total":2', Latest) > 0), 'GetLatestMsgList');

  Client.OpenReader('msgID=1;bizCode=TAX01;' + Account);
  Check(Rec.WaitFor(Rec.States, 1) = 'center|[{"ID":1,"BizCode":"TAX01","State":1,"StateType":1}]', 'OpenReader: StateCallBack on the center''s thread');
  Client.ModifyMsgState('alice', 'msgID=2;isHandle=1;');
  // The echo and the center's report come from two threads, in either order.
  Rec.WaitFor(Rec.States, 3);
  Both := Rec.Entry(Rec.States, 1) + #10 + Rec.Entry(Rec.States, 2);
  Check(Pos('caller|msgID=2;isHandle=1;' + #10, Both + #10) > 0, 'ModifyMsgState: echo on the calling thread');
  Check(Pos('center|[{"ID":2,"BizCode":"POL01","State":1,"StateType":2}]' + #10, Both + #10) > 0, 'ModifyMsgState: change from the center''s thread');
  Check(CodeOf(Client, 'ModifyMsgState', 'msgID=99;isRead=1;') = 5, 'ModifyMsgState: the center''s own code 5');

  Client.SetContentRemind(Account + 'msgID=1;needRemind=1;');
  Check(True, 'SetContentRemind');
  Back := Client.AddLocalMsg(Account + 'title=本地消息;bizCode=LOC01;');
  Check(Back = 'msgID=3', 'AddLocalMsg wrote back ' + Back);
  N := Rec.WaitFor(Rec.News, 2);
  Check(Starts('caller|alice|91440300MA5TEST001|', N) and (Pos('本地消息', N) > 0), 'AddLocalMsg: NewMsgCallBack on the calling thread');
  Check(CodeOf(Client, 'AddLocalMsg', 'personAccount=alice;') = QV_REJECTED, 'AddLocalMsg rejected');

  Check(Client.GetADPicture('softcode=QVTEST;personAccount=alice;token=t;origin=1;') = '{"picture":"banner.png"}', 'GetADPicture');
  Client.SendShortMsg('mobile=13800138000;content=hi;token=t;object=o;');
  Check(CodeOf(Client, 'SendShortMsg', 'mobile=1;content=hi;token=t;object=o;') = 3, 'SendShortMsg: the center''s own code 3');
  Check(CodeOf(Client, 'SendShortMsg', 'mobile=13800138000;') = QV_REJECTED, 'SendShortMsg rejected');
  Client.SetNetProxy('proxy=127.0.0.1:8080;');
  Check(True, 'SetNetProxy');

  Check(Client.GetUnreadMsgCount(Account) = 2, 'GetUnreadMsgCount after reading one and adding one');
  Client.DeleteContentMsg('msgID=3;' + Account);
  Check(CodeOf(Client, 'DeleteContentMsg', 'msgID=3;' + Account) = QV_CENTER_FAILED, 'DeleteContentMsg, then refused');
  Client.DeleteAllMsg(Account);
  Check(Client.GetUnreadMsgCount(Account) = 0, 'DeleteAllMsg');

  Client.RemoveMsgCallBack;
  Client.Release;
  Check(TQuenvarClient.CallbackErrors = 0, 'RemoveMsgCallBack, Release; no handler raised');
  Check(Client.GetUnreadMsgCount(Account) = 0, 'a new adapter after Release');
  Client.Release;
  WriteLn('PASS: ', Checks, ' checks');
end.
