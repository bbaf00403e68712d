{ Demo script: shows that the program compiles and runs a Pascal script
  unattended. It uses only the runtime library; every line it writes goes
  to the program's log. }
program Demo;

var
  orders: TStringList;
  i, count: Integer;
  total: Double;

begin
  WriteLn('Demo: the script runs (FLAG_IMPORT=' + IntToStr(FLAG_IMPORT) +
          ', FLAG_EXPORT=' + IntToStr(FLAG_EXPORT) + ')');
  WriteLn('Demo: today is ' + FormatDateTime('yyyy-mm-dd', Date));

  orders := TStringList.Create;
  try
    // Amounts in öre, so that the script reads the same in every locale.
    orders.Add('1001=125050');
    orders.Add('1002=8990');
    orders.Add('1003=43000');
    total := 0;
    count := 0;
    for i := 0 to orders.Count - 1 do
    begin
      WriteLn(Format('Demo: order %s, amount %s', [orders.Names[i],
              FormatFloat('0.00', StrToInt(orders.ValueFromIndex[i]) / 100)]));
      total := total + StrToInt(orders.ValueFromIndex[i]) / 100;
      Inc(count);
    end;
    WriteLn(Format('Demo: %d orders, total %s', [count, FormatFloat('0.00', total)]));
  finally
    orders.Free;
  end;
  WriteLn('Demo: done');
end.
