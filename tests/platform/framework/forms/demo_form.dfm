object DemoForm: TDemoForm
  Left = 151
  Caption = 'Demo '#39'form'#39
  object Link: TDemoLink
    DataSet = Orders
    OnChange = LinkChange
    Lines.Strings = (
      'first'
      'second')
    Options = [loOne, loTwo]
    Left = 116
    Top = 20
  end
  object Orders: TDemoTable
    Active = True
    DatabaseName = 'Shop'
  end
  object ShopDb: TDemoDatabase
    Connected = True
    DatabaseName = 'Shop'
  end
end
