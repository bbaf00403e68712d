program exceptions;
{ try/except with on E: Exception do, try/finally, raise, re-raise. }
var
  log: string;

procedure Fail(const msg: string);
begin
  raise Exception.Create(msg);
end;

function SafeDiv(a, b: Integer): Integer;
begin
  try
    Result := a div b;
  except
    on E: EDivByZero do
    begin
      WriteLn('caught: ', E.Message);
      Result := 0;
    end;
  end;
end;

procedure Cleanup;
begin
  try
    log := log + 'body;';
    Exit;
  finally
    log := log + 'finally;';
  end;
end;

var
  i: Integer;
begin
  try
    Fail('first');
  except
    on E: Exception do
      WriteLn('handled ', E.Message, ' ', E.ClassName);
  end;
  WriteLn(SafeDiv(10, 0), ' ', SafeDiv(10, 3));
  try
    try
      Fail('inner');
    finally
      WriteLn('finally runs');
    end;
  except
    on E: Exception do
      WriteLn('outer got ', E.Message);
  end;
  try
    try
      StrToInt('abc');
    except
      on E: EConvertError do
      begin
        WriteLn('convert error');
        raise;
      end;
    end;
  except
    on E: Exception do
      WriteLn('re-raised ', E.ClassName);
  end;
  try
    raise EConvertError.Create('typed');
  except
    on E: EDivByZero do
      WriteLn('wrong');
    on E: EConvertError do
      WriteLn('right ', E.Message);
  end;
  try
    Fail('bare');
  except
    WriteLn('bare handler');
  end;
  log := '';
  Cleanup;
  WriteLn(log);
  for i := 1 to 3 do
  begin
    try
      if i = 2 then
        Continue;
      Write(i);
    finally
      Write('f');
    end;
  end;
  WriteLn;
  try
    raise Exception.CreateFmt('code %d: %s', [42, 'bad']);
  except
    on E: Exception do
      WriteLn(E.Message);
  end;
end.
